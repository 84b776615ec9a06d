// How the replacement on Windows names the files it makes and moves.

#include "stamp/names_win32.h"

#include "frame/full_path_win32.h"

namespace stamp::win32 {
namespace {

// A full path as the native calls name it (\??\C:\..., \??\UNC\server\...),
// which a rename through a handle takes. A bare name would name a file in
// the renamed file's folder on Windows, but one in the current folder under
// Wine.
std::wstring native_full_path(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

}  // namespace

std::wstring native_path(const std::wstring& name) {
  const std::u16string full = frame::win32::full_path(name.c_str());
  return full.empty() ? std::wstring() : native_full_path(std::wstring(full.begin(), full.end()));
}

std::string folder_of(std::string_view name) {
  const std::size_t last = name.find_last_of("\\/");
  if (last != std::string_view::npos) return std::string(name.substr(0, last + 1));
  if (name.size() >= 2 && name[1] == ':') return std::string(name.substr(0, 2));
  return "";
}

}  // namespace stamp::win32
