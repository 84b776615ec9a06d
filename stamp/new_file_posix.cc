#include "stamp/new_file_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "stamp/files.h"

namespace stamp::posix {

NewFile::NewFile(std::string folder, std::string_view shown) : folder_(std::move(folder)), shown_(shown) {
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ < 0) open_named();
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) ::unlink(name_.c_str());
}

// A name of its own in the folder, short whatever the target's length.
std::string NewFile::name_of(int attempt) const {
  return folder_ + "/.prodtag-stamp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

void NewFile::open_named() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = name_of(attempt);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      name_ = std::move(name);
      return;
    }
    if (errno != EEXIST) break;
  }
  fail("Cannot create file", shown_);
}

bool NewFile::link_at(const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) fail("Cannot create file", shown_);
  return false;
}

void NewFile::name_it() {
  if (!name_.empty()) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = name_of(attempt);
    if (link_at(name)) {
      name_ = std::move(name);
      return;
    }
  }
  fail("Cannot create file", shown_);
}

void NewFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("Cannot write file", shown_);
}

}  // namespace stamp::posix
