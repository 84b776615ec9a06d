// The calls of a replacement on Windows. The new file is marked for
// deletion from the moment it is created, so that a failure or a kill (the
// system closes a killed process's handles) takes it away with its handle.
// It takes the old file's owner and DACL before its flush; after it, it is
// unmarked, takes the old file's attributes and is moved through its handle
// in one step. Windows has no exchange: FILE is held from its open so that
// others may read it but nobody may write, delete, rename or replace it,
// and let go just before the move, which Windows refuses over an open file.
// Sharing does not keep others from changing its attributes or its
// permissions, so those are looked at through the holding handle, the last
// step before it is let go: a change meanwhile refuses the stamp rather than
// being undone. A kill between the unmarking and the move, an instant,
// leaves the new file as .prodtag-stamp-PID-N beside the old.

#include "stamp/replacement_win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "frame/process_win32.h"
#include "stamp/names_win32.h"
#include "stamp/security_win32.h"
#include "stamp/source_win32.h"

namespace stamp::win32 {
namespace {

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

// Moves the open file to `target` (a native path) in one step, over a file
// there only when `replace`. Windows refuses when `target` is open, by this
// program too.
bool rename_over(HANDLE handle, const std::wstring& target, bool replace) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// What the replacement keeps and checks of the open file: which one it is,
// its size, time of writing, kept attributes and security descriptor; none
// when the system does not tell.
std::optional<FileFacts> facts_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileFacts facts;
  facts.security = security_of(handle);
  if (facts.security.empty()) return std::nullopt;
  const auto wide = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
  facts.identity = {info.dwVolumeSerialNumber, wide(info.nFileIndexHigh, info.nFileIndexLow)};
  facts.size = wide(info.nFileSizeHigh, info.nFileSizeLow);
  const std::uint64_t written = wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  facts.modified_seconds = static_cast<std::int64_t>(written / 10'000'000);  // in steps of 100 ns
  facts.modified_nanoseconds = static_cast<std::int64_t>(written % 10'000'000 * 100);
  facts.mode = info.dwFileAttributes & kKeptAttributes;
  return facts;
}

// The new file's handle: with WRITE_OWNER too where the system grants it,
// which another owner needs.
HANDLE create_new(const std::wstring& name) {
  constexpr DWORD kAccess = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
  for (const DWORD access : {kAccess | WRITE_OWNER, kAccess}) {
    const HANDLE handle = CreateFileW(name.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

void release(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// A read-only target stays read-only; where the system refuses to move a
// file over a read-only one, the stamp is refused.
class Win32Calls final : public ReplacementCalls {
 public:
  Win32Calls(std::string shown, DWORD attributes, std::string security, HANDLE held)
      : shown_(std::move(shown)), attributes_(attributes), security_(std::move(security)), to_hold_(held) {}

  ~Win32Calls() override {
    release(held_);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    set_attributes(handle_, FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
    mark_for_deletion(handle_, true);
    CloseHandle(handle_);
  }

  bool create() override {
    target_ = native_path(win32::wide(shown_));
    return !target_.empty() && create_in(folder_of(shown_)) && hold();
  }

  bool write(const char* bytes, std::size_t size) override { return frame::win32::write_to(handle_, {bytes, size}); }
  bool copy(Source&, std::uint64_t, std::uint64_t) override { return false; }
  // Before the flush, so that they reach the disk with the bytes.
  void before_flush() override {
    if (!security_.empty()) keep_security(handle_, security_, shown_);
  }
  // The new file is the user's only copy once the old one is replaced.
  bool flush() override { return FlushFileBuffers(handle_); }

  void before_placing() override {
    // A kill from here to the move leaves the new file under its own name.
    if (!mark_for_deletion(handle_, false)) fail(ErrorKind::write, "Cannot replace file", shown_);
    if (!set_attributes(handle_, attributes_)) fail(ErrorKind::write, "Cannot keep the attributes of", shown_);
  }

  // The held file as it is now, the last step before the move, which needs
  // it let go.
  std::optional<FileFacts> look_at_target() override {
    std::optional<FileFacts> facts = facts_of(held_);
    release(held_);
    return facts;
  }

  bool place_new() override { return rename_over(handle_, target_, false); }
  bool move_over() override { return rename_over(handle_, target_, true); }

  bool close() override {
    release(handle_);
    return true;
  }

  void remove_target() override { DeleteFileW(win32::wide(shown_).c_str()); }

 private:
  // Keeps the file to hold, through a second handle that outlives the
  // source's, until just before the move.
  bool hold() {
    if (to_hold_ == INVALID_HANDLE_VALUE) return true;
    const HANDLE self = GetCurrentProcess();
    if (DuplicateHandle(self, to_hold_, self, &held_, 0, FALSE, DUPLICATE_SAME_ACCESS)) return true;
    held_ = INVALID_HANDLE_VALUE;
    return false;
  }

  // A short name of its own, whatever the length of the target's: the
  // target's name and a suffix could pass the limit of 255 characters.
  bool create_in(const std::string& folder) {
    const std::string stem = folder + ".prodtag-stamp-" + std::to_string(GetCurrentProcessId()) + "-";
    std::wstring name;
    for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      name = win32::wide(stem + std::to_string(attempt));
      handle_ = create_new(name);
      if (handle_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    if (mark_for_deletion(handle_, true)) return true;
    release(handle_);
    DeleteFileW(name.c_str());
    return false;
  }

  std::string shown_;
  DWORD attributes_;      // of kKeptAttributes; 0 for none
  std::string security_;  // the owner and DACL to keep; empty for none
  HANDLE to_hold_;        // the source's handle of the old file, or INVALID_HANDLE_VALUE
  HANDLE held_ = INVALID_HANDLE_VALUE;
  std::wstring target_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<Sink> replacement(std::string shown, Placement placement, DWORD attributes, HANDLE held) {
  std::optional<FileFacts> replaced;
  if (held != INVALID_HANDLE_VALUE) {
    // Of what it reads, only the descriptor can fail: the handle reads.
    replaced = facts_of(held);
    if (!replaced) fail(ErrorKind::write, "Cannot keep the permissions of", shown);
    attributes = replaced->mode;
  }
  auto calls = std::make_unique<Win32Calls>(shown, attributes, replaced ? replaced->security : "", held);
  return stamp::replacement(std::move(shown), placement, replaced, std::move(calls));
}

}  // namespace stamp::win32
