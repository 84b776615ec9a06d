#include "install/wide_name_win32.h"

#include "frame/full_path_win32.h"
#include "frame/utf8.h"
#include "install/long_path.h"

namespace install::win32 {

std::u16string wide_name(std::string_view name) {
  const std::u16string wide = frame::utf8::to_utf16(name);
  const std::wstring full = frame::win32::full_path(frame::win32::units(wide));
  return long_path_form(wide, {reinterpret_cast<const char16_t*>(full.data()), full.size()});
}

}  // namespace install::win32
