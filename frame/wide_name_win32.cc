/*
 * Converts a UTF-8 name to UTF-16, raising Error if ill-formed, and hands it with its full path to
 * long_path_form.
 */
#include "frame/wide_name_win32.h"

#include "frame/full_path_win32.h"
#include "frame/long_path.h"
#include "frame/utf8.h"

namespace frame::win32 {

std::u16string wide_name(std::string_view name) {
  const std::u16string wide = utf8::to_utf16(name);
  return long_path_form(wide, full_path(units(wide)));
}

}  // namespace frame::win32
