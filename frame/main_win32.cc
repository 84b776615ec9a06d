// The console start-up: the arguments come from the command line by the
// splitter's rules, never from the C runtime's argv, and every way out ends in
// ExitProcess.

#include "frame/frame.h"
#include "frame/process.h"
#include "frame/startup_win32.h"

int main() {
  frame::ArgumentList args = frame::win32::process_arguments();
  frame::win32::take_standard_error();
  const int status = frame::run(args.count(), args.entries(), frame::program_command);
  frame::exit_process(status);
}
