/*
 * Creates a file under a temporary life: create opens it without a name where it can, else under
 * the first free generated name, and name_it or link_at can name an unnamed one later. owned_
 * becomes true only together with name_, and decides whether the destructor unlinks that name.
 */
#include "stamp/new_file_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace stamp::posix {

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (owned_) ::unlink(name_.c_str());
}

// A name of its own in the folder, short whatever the target's length.
std::string NewFile::name_of(int attempt) const {
  return folder_ + "/.prodtag-stamp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

bool NewFile::create() {
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  // O_EXCL fails with EEXIST on a taken name, so an existing file is never opened; any other error
  // ends the search.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = name_of(attempt);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      name_ = std::move(name);
      owned_ = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

bool NewFile::link_at(const std::string& name) {
  // The file may have no path to link from, so linkat follows this /proc link to the open file
  // itself.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool NewFile::name_it() {
  if (!name_.empty()) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = name_of(attempt);
    if (link_at(name)) {
      name_ = std::move(name);
      owned_ = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool NewFile::close() {
  if (fd_ < 0) return true;
  // fd_ is cleared before the call, so the destructor cannot close the number again even when
  // closing fails.
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

}  // namespace stamp::posix
