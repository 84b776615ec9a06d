#include "install/wide_name_win32.h"

#include "frame/utf8.h"
#include "frame/win32.h"
#include "install/long_path.h"

namespace install::win32 {
namespace {

const wchar_t* units(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The name made absolute and canonical by the system; empty when it cannot.
std::u16string full_path(const std::u16string& name) {
  std::u16string full(MAX_PATH, u'\0');
  auto get = [&] {
    return GetFullPathNameW(units(name), static_cast<DWORD>(full.size()), reinterpret_cast<wchar_t*>(full.data()),
                            nullptr);
  };
  DWORD length = get();
  if (length >= full.size()) {  // too small: the size it needs, the zero counted
    full.resize(length);
    length = get();
  }
  full.resize(length < full.size() ? length : 0);
  return full;
}

}  // namespace

std::u16string wide_name(std::string_view name) {
  const std::u16string wide = frame::utf8::to_utf16(name);
  return long_path_form(wide, full_path(wide));
}

}  // namespace install::win32
