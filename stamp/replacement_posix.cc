// A file replaced the safe way on Linux. The stamped bytes go into a new file
// in the same folder, unnamed where the file system allows it (so a killed
// run leaves nothing), which takes the old file's owner, mode and extended
// attributes and is flushed to the disk. It then trades names with the old
// file in one step (renameat2's exchange), and what came back from the old
// name is checked: the file that was read, unchanged. Anything else (the
// name moved over, the file written meanwhile, a second stamp of the same
// file that committed first) is traded back and refused, so nothing another
// program did is lost. Where the file system cannot exchange names, the old
// file is checked just before a plain rename instead, which leaves a short
// window. Until the exchange the old file is untouched.

#include "stamp/replacement_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "install/error.h"
#include "stamp/attributes_posix.h"
#include "stamp/posix_io.h"
#include "stamp/refusal.h"

namespace stamp::posix {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The same file, with the same content as far as size and time tell, and
// the same mode and owner, which the new file took from it.
bool same_content(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_mode == b.st_mode &&
         a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

bool exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

class Replacement final : public Sink {
 public:
  Replacement(std::string shown, std::string target, std::optional<struct stat> replaced, mode_t new_mode)
      : shown_(std::move(shown)),
        target_(std::move(target)),
        folder_(folder_of(target_)),
        replaced_(replaced),
        new_mode_(new_mode) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0) open_named();
  }

  ~Replacement() override {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  void write(const char* bytes, std::size_t size) override {
    if (!write_all(fd_, bytes, size)) fail("Cannot write file", shown_);
  }

  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    posix::copy(source, offset, size, fd_, shown_, true);
  }

  void commit() override {
    if (replaced_)
      keep_attributes(target_, *replaced_, fd_, shown_);
    else if (::fchmod(fd_, new_mode_) != 0)
      fail("Cannot write file", shown_);
    // The old file may be the only copy: the new one is on the disk before
    // it takes the old one's place.
    if (::fsync(fd_) != 0) fail("Cannot write file", shown_);
    if (replaced_)
      replace();
    else
      create();
  }

 private:
  // A name of its own in the folder, short whatever the target's length.
  std::string temporary_name(int attempt) const {
    return folder_ + "/.prodtag-stamp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
  }

  void open_named() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporary_name(attempt);
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        temporary_ = std::move(name);
        return;
      }
      if (errno != EEXIST) break;
    }
    fail("Cannot create file", shown_);
  }

  // Links the unnamed file at `name`; false when that name is taken.
  bool link_at(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) fail("Cannot create file", shown_);
    return false;
  }

  void name_temporary() {
    if (!temporary_.empty()) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporary_name(attempt);
      if (link_at(name)) {
        temporary_ = std::move(name);
        return;
      }
    }
    fail("Cannot create file", shown_);
  }

  void close_file() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("Cannot write file", shown_);
  }

  bool folder_synced() const {
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) ::close(folder);
    return synced;
  }

  std::string replace_failed() const { return "Cannot replace file " + quoted(shown_); }
  std::string written_meanwhile() const { return quoted(shown_) + " was written while it was being stamped"; }

  // Undoes the exchange: the old file back at its name, the new one removed.
  [[noreturn]] void trade_back(const std::string& message) {
    if (exchange(temporary_, target_)) ::unlink(temporary_.c_str());
    temporary_.clear();
    throw install::Error(message);
  }

  void replace() {
    name_temporary();
    close_file();
    if (!exchange(temporary_, target_)) {
      if (errno != EINVAL && errno != ENOSYS) throw install::Error(replace_failed());
      return rename_over();
    }
    // The temporary's name now leads to what was at the target.
    struct stat old {};
    if (::lstat(temporary_.c_str(), &old) != 0 || old.st_dev != replaced_->st_dev || old.st_ino != replaced_->st_ino)
      trade_back(replace_failed());
    if (!same_content(old, *replaced_)) trade_back(written_meanwhile());
    if (!folder_synced()) trade_back("Cannot write file " + quoted(shown_));
    if (::unlink(temporary_.c_str()) != 0) trade_back(replace_failed());
    temporary_.clear();
  }

  // Where names cannot be exchanged: the old file checked, then replaced.
  void rename_over() {
    struct stat now {};
    if (::lstat(target_.c_str(), &now) != 0 || now.st_dev != replaced_->st_dev || now.st_ino != replaced_->st_ino)
      throw install::Error(replace_failed());
    if (!same_content(now, *replaced_)) throw install::Error(written_meanwhile());
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw install::Error(replace_failed());
    temporary_.clear();
    if (!folder_synced()) fail("Cannot write file", shown_);
  }

  // A new file takes the name only while nothing else has it.
  void create() {
    const bool linked = temporary_.empty() ? link_at(target_) : ::link(temporary_.c_str(), target_.c_str()) == 0;
    if (!linked) fail("Cannot create file", shown_);
    try {
      close_file();
      if (!folder_synced()) fail("Cannot write file", shown_);
    } catch (...) {
      ::unlink(target_.c_str());
      throw;
    }
    // The destructor removes the temporary's own name.
  }

  std::string shown_;
  std::string target_;
  std::string folder_;
  std::optional<struct stat> replaced_;
  mode_t new_mode_;
  int fd_ = -1;
  std::string temporary_;  // the new file's name, once it has one
};

}  // namespace

std::unique_ptr<Sink> replacement(std::string shown, std::string target, std::optional<struct stat> replaced,
                                  mode_t new_mode) {
  return std::make_unique<Replacement>(std::move(shown), std::move(target), replaced, new_mode);
}

}  // namespace stamp::posix
