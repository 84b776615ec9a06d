// The handler that std::terminate calls, in place of libstdc++'s default.
//
// The default prints the type of the exception in hand, demangled, on
// standard error before it aborts: that brings the demangler and the C
// library's printf into the DLL, more than half its size, and an installer
// has no standard error to show it on. The plugin's frame catches every
// exception, so terminate is reached only through a defect; it then ends
// the process as the default does, without the message. Defining the
// handler here keeps the linker from taking libstdc++'s from its archive.

#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
