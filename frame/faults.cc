#include "frame/faults.h"

namespace frame {

std::string_view fault_message(Fault fault) {
  switch (fault) {
    case Fault::access_violation: return "Access Violation";
    case Fault::int_divide_by_zero: return "Integer Divide by Zero";
    case Fault::float_divide_by_zero: return "Float Divide by Zero";
    case Fault::stack_overflow: return "Stack Overflow";
    case Fault::other: break;
  }
  return "Win32 Exception";
}

}  // namespace frame
