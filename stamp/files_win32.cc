// The stamper's files on Windows. A file is replaced the safe way: the
// stamped bytes go into a new file beside it, which is then moved over the old
// name in one step. Until that move the old file is
// untouched. The input is held so that others may read it and the move may
// replace it, but nobody may write it meanwhile.

#include <string>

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

  // Nobody can write it while it is held (no FILE_SHARE_WRITE); the size is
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

// A new file beside `target`, moved over it at commit with the target's
// attributes. A read-only target stays read-only; where the system refuses
// to move a file over a read-only one, the stamp is refused.
class ReplacingSink final : public Sink {
 public:
  ReplacingSink(std::string shown, std::wstring target, DWORD attributes)
      : shown_(std::move(shown)), target_(std::move(target)), attributes_(attributes) {
    for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      temporary_ = target_ + L".stamp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
      handle_ = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle_ == INVALID_HANDLE_VALUE) {
      temporary_.clear();
      fail("Cannot create file", shown_);
    }
  }

  ~ReplacingSink() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (temporary_.empty()) return;
    SetFileAttributesW(temporary_.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
    DeleteFileW(temporary_.c_str());
  }

  void write(const char* bytes, std::size_t size) override {
    if (!write_all(handle_, bytes, size)) fail("Cannot write file", shown_);
  }

  void commit() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) fail("Cannot write file", shown_);
    if (attributes_ != 0 && !SetFileAttributesW(temporary_.c_str(), attributes_)) fail("Cannot write file", shown_);
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      fail("Cannot replace file", shown_);
    temporary_.clear();
  }

 private:
  std::string shown_;
  std::wstring target_;
  DWORD attributes_;  // of kKeptAttributes; 0 for none
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring temporary_;  // the new file's name while it is not yet moved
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
  const HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  const std::wstring target = wide(name);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::make_unique<ReplacingSink>(std::string(name), target, 0);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail("Cannot create file", name);
  return std::make_unique<ReplacingSink>(std::string(name), target, attributes & kKeptAttributes);
}

void write_standard_output(std::string_view text) {
  if (!write_all(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size())) fail("Cannot write file", "-");
}

}  // namespace stamp
