// Two failure paths of the static C++ runtime, replaced for the DLL's size.
//
// Installers carry the plugin, and NSIS unpacks it again for every call, so
// its size is paid for in every installer and in every call. Two defaults of
// libstdc++ bring in far more than the plugin uses:
//
// - std::terminate's default handler prints the type of the exception in
//   hand, demangled, on standard error: that links the demangler and the C
//   library's printf. The plugin's frame catches every exception, so
//   terminate is reached only through a defect; it then ends the process as
//   the default does, without the message, which an installer could not
//   show anyway.
// - The functions that the library's inline code calls to raise its own
//   exceptions live in one object, which links every standard exception
//   class and the old copy-on-write string behind them. Here they raise
//   what the plugin's frame reports the same way: memory exhaustion as
//   bad_alloc, and the library's "impossible" errors (a string beyond its
//   maximum size, a position beyond its end), which only a defect reaches,
//   as an Error with the library's message (for a position, its format).
//
// Defining them here keeps the linker from taking the library's from its
// archive; should the plugin ever need one of the others, that object comes
// back and the link fails with a duplicate definition instead of growing.

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "frame/error.h"

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

namespace std {

void __throw_bad_alloc() { throw std::bad_alloc(); }

void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }

void __throw_length_error(const char* message) { throw install::Error(std::string_view(message)); }

void __throw_logic_error(const char* message) { throw install::Error(std::string_view(message)); }

void __throw_out_of_range_fmt(const char* format, ...) { throw install::Error(std::string_view(format)); }

}  // namespace std
