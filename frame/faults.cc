/*
 * The Windows filter chains both mappings, code to Fault to text, while the POSIX handler picks
 * its Fault itself and uses only the second. Both return constants and allocate nothing, so they
 * can run inside a fault handler.
 */
#include "frame/faults.h"

namespace frame {

Fault fault_from_exception_code(std::uint32_t code) {
  switch (code) {
    case 0xC0000005: return Fault::access_violation;      // EXCEPTION_ACCESS_VIOLATION
    case 0xC0000094: return Fault::int_divide_by_zero;    // EXCEPTION_INT_DIVIDE_BY_ZERO
    case 0xC000008E: return Fault::float_divide_by_zero;  // EXCEPTION_FLT_DIVIDE_BY_ZERO
    case 0xC00000FD: return Fault::stack_overflow;        // EXCEPTION_STACK_OVERFLOW
    default: return Fault::other;
  }
}

std::string_view fault_message(Fault fault) {
  switch (fault) {
    case Fault::access_violation: return "Access Violation";
    case Fault::int_divide_by_zero: return "Integer Divide by Zero";
    case Fault::float_divide_by_zero: return "Float Divide by Zero";
    case Fault::stack_overflow: return "Stack Overflow";
    case Fault::other: break;
  }
  // Outside the switch, so a value that matches no case also gets a text.
  return "Win32 Exception";
}

}  // namespace frame
