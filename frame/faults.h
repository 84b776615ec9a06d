#pragma once

#include <cstdint>
#include <string_view>

namespace frame {

enum class Fault { access_violation, int_divide_by_zero, float_divide_by_zero, stack_overflow, other };

/// The fault that a Windows exception code stands for.
Fault fault_from_exception_code(std::uint32_t code);

/// The message text that reports a fault.
std::string_view fault_message(Fault fault);

/// From now on a processor fault writes its error line and ends the process
/// with status 1 (faults_posix.cc, faults_win32.cc).
void catch_faults();

}  // namespace frame
