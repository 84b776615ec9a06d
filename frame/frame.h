#pragma once

#include "frame/arg_vector.h"

namespace frame {

/// The program's entry into its own logic.
using Command = int (*)(frame::ArgVector);

/// Runs `command` with the process arguments inside the guarded region and
/// returns its status. Any failure in there, a raised Error, memory
/// exhaustion, another exception or a processor fault, is reported as one
/// error line on standard error and ends the process at once with status 1.
int run(int argc, char** argv, Command command);

/// The command of the program being built: each program defines it once, and
/// the platform's entry runs it.
extern const Command program_command;

}  // namespace frame
