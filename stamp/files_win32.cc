// The stamper's files on Windows. A file is replaced the safe way: the
// stamped bytes go into a new file in the same folder, under a short name of
// its own, marked for deletion from the moment it is created, so that a
// failure or a kill (the system closes a killed process's handles) takes it
// away with its handle. At commit it is flushed to the disk, takes the old
// file's attributes, is unmarked and is moved over the old name through its
// handle in one step. Until that move the old file is untouched. It is held
// from the start so that others may read it but nobody may write, delete,
// rename or replace it; it is let go just before the move, which Windows
// refuses over an open file. A kill between the unmarking and the move, an
// instant, leaves the new file as .prodtag-stamp-PID-N beside the old.

#include <cstring>
#include <string>
#include <vector>

#include "install/error.h"
#include "install/wide_name_win32.h"
#include "install/win32.h"
#include "stamp/files.h"
#include "stamp/refusal.h"

namespace stamp {
namespace {

[[noreturn]] void fail(std::string_view what, std::string_view name) {
  throw install::Error(std::string(what) + " " + quoted(name));
}

// In the \\?\ form when too long, as the reader's names are.
std::wstring wide(std::string_view name) {
  const std::u16string units = install::win32::wide_name(name);
  return std::wstring(units.begin(), units.end());
}

bool write_all(HANDLE handle, const char* bytes, std::size_t size) {
  while (size != 0) {
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

struct Identity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const Identity&) const = default;
};

bool identity_of(HANDLE handle, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

class InputFile final : public Source {
 public:
  InputFile(std::string name, HANDLE handle, std::uint64_t size)
      : name_(std::move(name)), handle_(handle), size_(size) {}
  ~InputFile() override { CloseHandle(handle_); }

  std::uint64_t size() const override { return size_; }
  HANDLE handle() const { return handle_; }

  // Nobody can write it while it is held (see open_source); the size is
  // checked all the same.
  bool was_written() const override {
    LARGE_INTEGER now;
    return !GetFileSizeEx(handle_, &now) || static_cast<std::uint64_t>(now.QuadPart) != size_;
  }

  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    while (size != 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
      DWORD got = 0;
      if (!ReadFile(handle_, buffer, piece, &got, &at) || got == 0) fail("Cannot read file", name_);
      buffer += got;
      size -= got;
      offset += got;
    }
  }

 private:
  std::string name_;
  HANDLE handle_;
  std::uint64_t size_;
};

class StandardOutputSink final : public Sink {
 public:
  explicit StandardOutputSink(HANDLE handle) : handle_(handle) {}
  void write(const char* bytes, std::size_t size) override {
    if (!write_all(handle_, bytes, size)) fail("Cannot write file", "-");
  }
  void commit() override {}

 private:
  HANDLE handle_;
};

// The attributes that a replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The system's full path of `name`: absolute, with "." and ".." resolved;
// empty when the system cannot make one.
std::wstring full_path(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {  // too small: the size it needs, the zero counted
    full.resize(length);
    length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(length < full.size() ? length : 0);
  return full;
}

// A full path as the native calls name it (\??\C:\..., \??\UNC\server\...),
// which a rename through a handle takes. A bare name would name a file in
// the renamed file's folder on Windows, but one in the current folder under
// Wine.
std::wstring native_path(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// The folder part of `name` with its last separator, or the drive of
// "C:name": where the new file goes.
std::string folder_of(std::string_view name) {
  const std::size_t last = name.find_last_of("\\/");
  if (last != std::string_view::npos) return std::string(name.substr(0, last + 1));
  if (name.size() >= 2 && name[1] == ':') return std::string(name.substr(0, 2));
  return "";
}

// A file marked for deletion is deleted when its last handle is closed, by
// the program or by the system for a killed one. Until it is unmarked it
// cannot be opened by name.
bool mark_for_deletion(HANDLE handle, bool marked) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = marked;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info);
}

// Times of zero are left as they are; so are attributes of zero.
bool set_attributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
}

// Moves the open file over `target` (a native path) in one step. Windows
// refuses when `target` is open, by this program too.
bool rename_over(HANDLE handle, const std::wstring& target) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

void release(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// A new file in the folder of `name`, marked for deletion from the start and
// moved over `name` at commit with the target's attributes. A read-only
// target stays read-only; where the system refuses to move a file over a
// read-only one, the stamp is refused.
class ReplacingSink final : public Sink {
 public:
  ReplacingSink(std::string shown, DWORD attributes) : shown_(std::move(shown)), attributes_(attributes) {
    const std::wstring target = full_path(wide(shown_));
    if (target.empty()) fail("Cannot create file", shown_);
    target_ = native_path(target);
    create(folder_of(shown_));
  }

  ~ReplacingSink() override {
    release(held_);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    set_attributes(handle_, FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
    mark_for_deletion(handle_, true);
    CloseHandle(handle_);
  }

  // Keeps `input` held, through a second handle that outlives it, until
  // just before the move.
  void hold(const InputFile& input) {
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, input.handle(), self, &held_, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      held_ = INVALID_HANDLE_VALUE;
      fail("Cannot create file", shown_);
    }
  }

  void write(const char* bytes, std::size_t size) override {
    if (!write_all(handle_, bytes, size)) fail("Cannot write file", shown_);
  }

  void commit() override {
    // The new file is the user's only copy once the old one is replaced.
    if (!FlushFileBuffers(handle_)) fail("Cannot write file", shown_);
    // A kill from here to the rename leaves the new file under its own name.
    if (!mark_for_deletion(handle_, false)) fail("Cannot replace file", shown_);
    if (!set_attributes(handle_, attributes_)) fail("Cannot write file", shown_);
    release(held_);
    if (!rename_over(handle_, target_)) fail("Cannot replace file", shown_);
    release(handle_);
  }

 private:
  // A short name of its own, whatever the length of the target's: the
  // target's name and a suffix could pass the limit of 255 characters.
  void create(const std::string& folder) {
    const std::string stem = folder + ".prodtag-stamp-" + std::to_string(GetCurrentProcessId()) + "-";
    std::wstring name;
    for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      name = wide(stem + std::to_string(attempt));
      handle_ =
          CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle_ == INVALID_HANDLE_VALUE) fail("Cannot create file", shown_);
    if (!mark_for_deletion(handle_, true)) {
      release(handle_);
      DeleteFileW(name.c_str());
      fail("Cannot create file", shown_);
    }
  }

  std::string shown_;
  DWORD attributes_;                    // of kKeptAttributes; 0 for none
  HANDLE held_ = INVALID_HANDLE_VALUE;  // the old file
  std::wstring target_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::unique_ptr<Sink> to_standard_output(const InputFile& input) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // Written into itself, the file would be cut short or grow as it is read.
  Identity a, b;
  if (identity_of(out, a) && identity_of(input.handle(), b) && a == b) fail("Cannot write file", "-");
  return std::make_unique<StandardOutputSink>(out);
}

}  // namespace

std::unique_ptr<Source> open_source(std::string_view name) {
  // Shared for reading only: no other program may write, delete, rename or
  // replace the file while it is held.
  const HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("Cannot open file", name);
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    fail("Cannot open file", name);
  }
  return std::make_unique<InputFile>(std::string(name), handle, static_cast<std::uint64_t>(size.QuadPart));
}

std::unique_ptr<Sink> open_destination(Destination destination, std::string_view name, Source& source) {
  // Only ever given what open_source returned.
  const auto& input = static_cast<const InputFile&>(source);
  if (destination == Destination::standard_output) return to_standard_output(input);
  const DWORD attributes = GetFileAttributesW(wide(name).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    fail("Cannot create file", name);
  const DWORD kept = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kKeptAttributes;
  auto sink = std::make_unique<ReplacingSink>(std::string(name), kept);
  // In place, the file replaced is the one read: no other program can have
  // replaced it while it was held.
  if (destination == Destination::replace) sink->hold(input);
  return sink;
}

void write_standard_output(std::string_view text) {
  if (!write_all(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size())) fail("Cannot write file", "-");
}

}  // namespace stamp
