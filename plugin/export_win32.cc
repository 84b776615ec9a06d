// ProdTagRead: ProdTag.dll's entry for installers that are not built with
// NSIS (Inno Setup's Pascal script, MSI custom actions, .NET or PowerShell
// setup code): a plain function of the Windows API's calling convention,
// exported by that name.
//
//   int __stdcall ProdTagRead(const wchar_t* file, wchar_t* text, int text_size);
//
//   returns   text (UTF-16, zero-terminated, at most text_size units with it)
//   0         the tag line without its CR LF
//   1         empty: the file's last 100 bytes hold no marker
//   2         the message that the program prints after "Error: ", cut to
//             fit; "the tag is longer than the caller's buffer" for a tag
//             that does not fit (never a cut tag); nothing at all is
//             written when text is null or text_size below 1
//
// It keeps nothing from one call to the next: the answer goes into the
// caller's buffer, made before the call, so that saying what failed needs
// no memory.

#include <cstdint>
#include <string_view>

#include "plugin/read_guarded_win32.h"

namespace {

constexpr std::string_view kTagTooLong = "the tag is longer than the caller's buffer";

}  // namespace

extern "C" __declspec(dllexport) int __stdcall ProdTagRead(const wchar_t* file, wchar_t* text, int text_size) {
  if (text == nullptr || text_size < 1) return static_cast<int>(plugin::Outcome::error);
  // The name is read inside the guard: one that runs into memory without
  // access is a fault, reported as such.
  return static_cast<int>(
      plugin::read_guarded(file, SIZE_MAX, text, static_cast<std::size_t>(text_size) - 1, kTagTooLong));
}
