// The console start-up: the arguments come from the command line by the
// splitter's rules, never from the C runtime's argv, and every way out ends in
// ExitProcess.

#include "frame/frame.h"
#include "frame/startup_win32.h"

int main() { frame::win32::start(frame::program_command); }
