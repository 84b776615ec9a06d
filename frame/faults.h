#pragma once

#include <string_view>

namespace frame {

enum class Fault { access_violation, int_divide_by_zero, float_divide_by_zero, stack_overflow, other };

/// The message text that reports a fault.
std::string_view fault_message(Fault fault);

}  // namespace frame
