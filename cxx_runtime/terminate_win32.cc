// std::terminate's default handler, replaced for the size of the Windows
// programs and the plugin.
//
// The library's handler names the type of the exception in hand demangled,
// which links the demangler and a printf: a sixth of a program. The frames
// catch every exception, so terminate is reached only through a defect; this
// handler then says what the library's says, with the type's name as the
// compiler wrote it (St9bad_alloc for std::bad_alloc), and ends the process
// as the library's does.
//
// Defining it here keeps the linker from taking the library's from its
// archive.

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <string_view>
#include <typeinfo>

#include "frame/win32.h"

namespace {

void write_standard_error(std::string_view text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler() {
  const std::type_info* const type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    write_standard_error("terminate called without an active exception\n");
    std::abort();
  }
  write_standard_error("terminate called after throwing an instance of '");
  write_standard_error(type->name());
  write_standard_error("'\n");
  try {
    throw;
  } catch (const std::exception& exception) {
    write_standard_error("  what():  ");
    write_standard_error(exception.what());
    write_standard_error("\n");
  } catch (...) {
  }
  std::abort();
}

}  // namespace __gnu_cxx
