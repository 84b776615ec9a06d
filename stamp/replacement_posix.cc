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
#include "stamp/new_file_posix.h"
#include "stamp/posix_io.h"
#include "stamp/refusal.h"
#include "stamp/source_posix.h"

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
        new_mode_(new_mode),
        file_(folder_, shown_) {}

  void write(const char* bytes, std::size_t size) override {
    if (!write_all(file_.fd(), bytes, size)) fail("Cannot write file", shown_);
  }

  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    const PlatformFile* in = source.platform_file();
    if (!in) return Sink::copy(source, offset, size);
    posix::copy(*in, offset, size, file_.fd(), shown_, true);
  }

  void commit() override {
    if (replaced_)
      keep_attributes(target_, *replaced_, file_.fd(), shown_);
    else if (::fchmod(file_.fd(), new_mode_) != 0)
      fail("Cannot write file", shown_);
    // The old file may be the only copy: the new one is on the disk before
    // it takes the old one's place.
    if (::fsync(file_.fd()) != 0) fail("Cannot write file", shown_);
    if (replaced_)
      replace();
    else
      create();
  }

 private:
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
    if (exchange(file_.name(), target_)) ::unlink(file_.name().c_str());
    file_.forget_name();
    throw install::Error(message);
  }

  void replace() {
    file_.name_it();
    file_.close();
    if (!exchange(file_.name(), target_)) {
      if (errno != EINVAL && errno != ENOSYS) throw install::Error(replace_failed());
      return rename_over();
    }
    // The temporary's name now leads to what was at the target.
    struct stat old {};
    if (::lstat(file_.name().c_str(), &old) != 0 || old.st_dev != replaced_->st_dev || old.st_ino != replaced_->st_ino)
      trade_back(replace_failed());
    if (!same_content(old, *replaced_)) trade_back(written_meanwhile());
    if (!folder_synced()) trade_back("Cannot write file " + quoted(shown_));
    if (::unlink(file_.name().c_str()) != 0) trade_back(replace_failed());
    file_.forget_name();
  }

  // Where names cannot be exchanged: the old file checked, then replaced.
  void rename_over() {
    struct stat now {};
    if (::lstat(target_.c_str(), &now) != 0 || now.st_dev != replaced_->st_dev || now.st_ino != replaced_->st_ino)
      throw install::Error(replace_failed());
    if (!same_content(now, *replaced_)) throw install::Error(written_meanwhile());
    if (::rename(file_.name().c_str(), target_.c_str()) != 0) throw install::Error(replace_failed());
    file_.forget_name();
    if (!folder_synced()) fail("Cannot write file", shown_);
  }

  // A new file takes the name only while nothing else has it.
  void create() {
    const bool linked =
        file_.name().empty() ? file_.link_at(target_) : ::link(file_.name().c_str(), target_.c_str()) == 0;
    if (!linked) fail("Cannot create file", shown_);
    try {
      file_.close();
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
  NewFile file_;
};

}  // namespace

std::unique_ptr<Sink> replacement(std::string shown, std::string target, std::optional<struct stat> replaced,
                                  mode_t new_mode) {
  return std::make_unique<Replacement>(std::move(shown), std::move(target), replaced, new_mode);
}

}  // namespace stamp::posix
