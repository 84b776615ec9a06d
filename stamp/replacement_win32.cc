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

#include "stamp/replacement_win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "stamp/source_win32.h"

namespace stamp::win32 {
namespace {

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
    const std::wstring target = full_path(win32::wide(shown_));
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
  void hold(HANDLE input) {
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, input, self, &held_, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      held_ = INVALID_HANDLE_VALUE;
      fail("Cannot create file", shown_);
    }
  }

  void write(const char* bytes, std::size_t size) override {
    if (!win32::write_all(handle_, bytes, size)) fail("Cannot write file", shown_);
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
      name = win32::wide(stem + std::to_string(attempt));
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

}  // namespace

std::unique_ptr<Sink> replacement(std::string shown, DWORD attributes, HANDLE held) {
  auto sink = std::make_unique<ReplacingSink>(std::move(shown), attributes);
  if (held != INVALID_HANDLE_VALUE) sink->hold(held);
  return sink;
}

}  // namespace stamp::win32
