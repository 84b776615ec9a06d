// The file being stamped on Windows, held from the start so that others may
// read it but nobody may write, delete, rename or replace it.

#include "stamp/source_win32.h"

#include <cstddef>
#include <string>

#include "frame/wide_name_win32.h"
#include "stamp/open_source.h"

namespace stamp {
namespace {

class InputFile final : public Source {
 public:
  InputFile(PlatformFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  ~InputFile() override { CloseHandle(file_.handle); }

  std::uint64_t size() const override { return size_; }
  const PlatformFile* platform_file() const override { return &file_; }

  // Nobody can write it while it is held (see open_source); the size is
  // checked all the same.
  bool was_written() const override {
    LARGE_INTEGER now;
    return !GetFileSizeEx(file_.handle, &now) || static_cast<std::uint64_t>(now.QuadPart) != size_;
  }

  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    while (size != 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
      DWORD got = 0;
      if (!ReadFile(file_.handle, buffer, piece, &got, &at) || got == 0)
        fail(ErrorKind::read, "Cannot read file", file_.name);
      buffer += got;
      size -= got;
      offset += got;
    }
  }

 private:
  PlatformFile file_;
  std::uint64_t size_;
};

}  // namespace

std::wstring win32::wide(std::string_view name) {
  const std::u16string units = frame::win32::wide_name(name);
  return std::wstring(units.begin(), units.end());
}

std::unique_ptr<Source> open_source(std::string_view name) {
  // Shared for reading only: no other program may write, delete, rename or
  // replace the file while it is held.
  const HANDLE handle = CreateFileW(win32::wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(ErrorKind::read, "Cannot open file", name);
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    fail(ErrorKind::read, "Cannot open file", name);
  }
  return std::make_unique<InputFile>(PlatformFile{std::string(name), handle},
                                     static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace stamp
