#include "frame/full_path_win32.h"

#include "frame/win32.h"

namespace frame::win32 {

std::wstring full_path(const wchar_t* name) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {  // too small: the size it needs, the zero counted
    full.resize(length);
    length = GetFullPathNameW(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(length < full.size() ? length : 0);
  return full;
}

}  // namespace frame::win32
