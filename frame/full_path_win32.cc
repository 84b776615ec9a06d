#include "frame/full_path_win32.h"

#include "frame/win32.h"

namespace frame::win32 {

std::u16string full_path(const wchar_t* name) {
  std::u16string full(MAX_PATH, u'\0');
  auto get = [&] {
    return GetFullPathNameW(name, static_cast<DWORD>(full.size()), reinterpret_cast<wchar_t*>(full.data()), nullptr);
  };
  DWORD length = get();
  if (length >= full.size()) {  // too small: the size it needs, the zero counted
    full.resize(length);
    length = get();
  }
  full.resize(length < full.size() ? length : 0);
  return full;
}

}  // namespace frame::win32
