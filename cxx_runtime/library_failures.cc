// The functions that the C++ library's inline code calls to raise its own
// exceptions, replaced for the size of the Windows programs and the plugin.
//
// The library keeps them in one object, which links every standard exception
// class, the old copy-on-write string behind them, std::random_device and a
// printf: a third of a program whose own code is a tenth of it. Here they
// raise what the frames report the same way: memory exhaustion as bad_alloc,
// and the library's "impossible" errors (a string beyond its maximum size, a
// position beyond its end), which only a defect reaches, as an Error with the
// text that the library's exception would have had as its what().
//
// Defining them here keeps the linker from taking the library's object from
// its archive. Should a program ever need one of the others (the library's
// std::runtime_error needs one), the linker takes that object again, and
// with link-time optimisation uses its definitions without a word: the test
// of the sizes and frame_faults.sh's messages are what notice.

#include <cstdarg>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "frame/error.h"

namespace {

void append_decimal(std::string& text, std::size_t value) {
  char digits[20];
  char* const end = digits + sizeof digits;
  char* first = end;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  text.append(first, end);
}

// The library's own formatting of these messages: %s, %zu and %% only.
std::string formatted(const char* format, std::va_list arguments) {
  std::string text;
  for (const char* at = format; *at != '\0'; ++at) {
    const std::string_view rest(at);
    if (rest.starts_with("%s")) {
      text += va_arg(arguments, const char*);
      ++at;
    } else if (rest.starts_with("%zu")) {
      append_decimal(text, va_arg(arguments, std::size_t));
      at += 2;
    } else if (rest.starts_with("%%")) {
      text += '%';
      ++at;
    } else {
      text += *at;
    }
  }
  return text;
}

}  // namespace

namespace std {

void __throw_bad_alloc() { throw std::bad_alloc(); }

void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }

void __throw_length_error(const char* message) { throw frame::Error(std::string_view(message)); }

void __throw_logic_error(const char* message) { throw frame::Error(std::string_view(message)); }

void __throw_out_of_range_fmt(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = formatted(format, arguments);
  va_end(arguments);
  throw frame::Error(std::move(text));
}

}  // namespace std
