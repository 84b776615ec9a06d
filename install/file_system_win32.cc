// File calls on Windows. The open derives its arguments from the open mode:
//
//   bit     access           share mode         disposition
//   read    GENERIC_READ     FILE_SHARE_READ    OPEN_EXISTING
//   write   + GENERIC_WRITE                     OPEN_ALWAYS
//   write and new                               CREATE_ALWAYS
//
// so read mode (1) opens an existing file that others may read meanwhile, and
// create mode (6) creates or truncates a file that nobody else may open. The
// share modes are also what keeps the tag file from being the input.
//
// Names are UTF-8. With wide-character file calls (any Windows NT) they go to
// CreateFileW as UTF-16, in the long-path form when they are too long for the
// system's limit; without them, to CreateFileA in the ANSI code page.

#include <string>

#include "frame/error.h"
#include "frame/utf8.h"
#include "frame/win32.h"
#include "frame/windows_nt_win32.h"
#include "install/file_system.h"
#include "install/wide_name_win32.h"

namespace install {
namespace {

struct OpenArguments {
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
};

OpenArguments open_arguments(OpenMode mode) {
  OpenArguments a;
  if (has_bit(mode, read_bit)) {
    a.access |= GENERIC_READ;
    a.share |= FILE_SHARE_READ;
    a.disposition = OPEN_EXISTING;
  }
  if (has_bit(mode, write_bit)) {
    a.access |= GENERIC_WRITE;
    a.disposition = OPEN_ALWAYS;
    if (has_bit(mode, new_bit)) a.disposition = CREATE_ALWAYS;
  }
  return a;
}

HANDLE native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The system's text for the last error, without its line end, in UTF-8.
std::string last_error_text() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
  std::string ansi(text ? text : "", text ? length : 0);
  if (text) LocalFree(text);
  if (ansi.size() >= 2) ansi.resize(ansi.size() - 2);
  if (ansi.empty()) return ansi;

  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), units);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

const wchar_t* units(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The name in the ANSI code page, zero-terminated.
std::string ansi_name(std::string_view name) {
  if (is_ascii(name)) return std::string(name);
  const std::u16string wide = frame::utf8::to_utf16(name);
  const int size = WideCharToMultiByte(CP_ACP, 0, units(wide), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi;
  if (size > 0) {
    ansi.resize(static_cast<std::size_t>(size));
    if (WideCharToMultiByte(CP_ACP, 0, units(wide), -1, ansi.data(), size, nullptr, nullptr) == size) {
      ansi.pop_back();  // the converted terminating zero; c_str() adds its own
      return ansi;
    }
  }
  throw frame::Error("Couldn't convert string: " + last_error_text());
}

class Win32Files final : public FileSystem {
 public:
  Win32Files() : wide_(frame::win32::is_windows_nt()) {}

  std::optional<Handle> open(std::string_view name, OpenMode mode) override {
    const OpenArguments a = open_arguments(mode);
    HANDLE h;
    if (wide_) {
      h = CreateFileW(units(win32::wide_name(name)), a.access, a.share, nullptr, a.disposition, 0, nullptr);
    } else {
      const std::string ansi = ansi_name(name);
      h = CreateFileA(ansi.c_str(), a.access, a.share, nullptr, a.disposition, 0, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return reinterpret_cast<Handle>(h);
  }

  std::optional<std::uint64_t> seek(Handle handle, std::int64_t offset, SeekOrigin origin) override {
    LONG high = static_cast<LONG>(offset >> 32);
    // A position whose low half is 0xFFFFFFFF is valid too; only the error
    // code tells a failure, and a successful call leaves it untouched.
    SetLastError(NO_ERROR);
    const DWORD low =
        SetFilePointer(native(handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high, static_cast<DWORD>(origin));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return std::nullopt;
    return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
  }

  std::size_t read(Handle handle, char* buffer, std::size_t size) override {
    DWORD got = 0;
    ReadFile(native(handle), buffer, static_cast<DWORD>(size), &got, nullptr);
    return got;
  }

  std::size_t write(Handle handle, const char* buffer, std::size_t size) override {
    DWORD written = 0;
    WriteFile(native(handle), buffer, static_cast<DWORD>(size), &written, nullptr);
    return written;
  }

  bool close(Handle handle) override { return CloseHandle(native(handle)) != 0; }

 private:
  bool wide_;
};

}  // namespace

FileSystem& platform_files() {
  static Win32Files files;
  return files;
}

}  // namespace install
