/*
 * Reads the owner, mode, extended attributes and inode flags of a Linux file, and sets them on an
 * open one. A read goes through a descriptor or, where no flags are wanted, by name; both ways
 * gather the extended attributes through the same two helpers, which differ only in the system
 * calls handed to them. The reason for a failure travels in errno, so it has to be tested before
 * another call can change it. What a file system does not support is kept apart from what failed.
 */
#include "stamp/file_attributes_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "stamp/files.h"

namespace stamp::posix {
namespace {

// The errors of a file system that has no such thing to give.
bool none_here(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == ENOTTY; }

// Relies on errno still being that of the call that gave `result`. A refusal such as EPERM is
// failed, not not_supported.
Change change_of(int result) {
  if (result == 0) return Change::done;
  return none_here(errno) ? Change::not_supported : Change::failed;
}

// A value the system gives by size: asked for again while it grows.
template <class Get>
std::optional<std::string> sized(Get get) {
  // The first call, with no buffer, only asks for the size. A value that grew before the second
  // call gives ERANGE and another round; one that shrank is cut to what came: 40 bytes announced
  // and 25 given leave 25.
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) return value.substr(0, static_cast<std::size_t>(got));
    if (errno != ERANGE) return std::nullopt;
  }
}

// The extended attributes that `list` names and `get` gives.
template <class List, class Get>
std::optional<std::map<std::string, std::string>> extended_of(List list, Get get) {
  std::map<std::string, std::string> extended;
  const auto names = sized(list);
  if (!names) {
    // No support counts as having no extended attributes; another error gives up the whole result
    // instead of a partial map.
    if (none_here(errno)) return extended;
    return std::nullopt;
  }
  // Each name ends with a zero byte: for "user.a" and "user.bc", 15 bytes in all, `at` goes 0, 7,
  // 15.
  for (std::size_t at = 0; at < names->size();) {
    const std::string name = names->c_str() + at;
    at += name.size() + 1;
    const auto value = sized([&](char* buffer, std::size_t size) { return get(name.c_str(), buffer, size); });
    if (!value) return std::nullopt;  // removed meanwhile: seen again, it differs
    extended[name] = *value;
  }
  return extended;
}

// Borrows the descriptor and does not close it: it has to stay open as long as this object is
// used.
class FileAttributeCalls final : public AttributeCalls {
 public:
  FileAttributeCalls(int fd, std::string shown, bool with_flags)
      : fd_(fd), shown_(std::move(shown)), with_flags_(with_flags) {}

  Attributes read() override {
    const auto attributes = attributes_of(fd_, with_flags_);
    if (!attributes) fail(ErrorKind::write, "Cannot write file", shown_);
    return *attributes;
  }
  Change set_owner(std::uint32_t owner, std::uint32_t group) override { return change_of(::fchown(fd_, owner, group)); }
  Change set_extended(const std::string& name, const std::string& value) override {
    return change_of(::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0));
  }
  Change remove_extended(const std::string& name) override { return change_of(::fremovexattr(fd_, name.c_str())); }
  Change set_mode(std::uint32_t mode) override { return change_of(::fchmod(fd_, mode)); }
  Change set_flags(std::uint32_t flags) override {
    int value = static_cast<int>(flags);
    return change_of(::ioctl(fd_, FS_IOC_SETFLAGS, &value));
  }

 private:
  int fd_;
  std::string shown_;
  bool with_flags_;
};

}  // namespace

std::optional<Attributes> attributes_of(int fd, bool with_flags) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return std::nullopt;
  Attributes attributes;
  attributes.owner = facts.st_uid;
  attributes.group = facts.st_gid;
  // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
  attributes.mode = facts.st_mode & 07777;
  auto extended = extended_of([&](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); },
                              [&](const char* name, char* buffer, std::size_t size) {
                                return ::fgetxattr(fd, name, buffer, size);
                              });
  if (!extended) return std::nullopt;
  attributes.extended = std::move(*extended);
  int flags = 0;
  if (!with_flags) return attributes;
  // Where the file system has no flags, they stay empty, which is not the same as flags of 0.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
    attributes.flags = static_cast<std::uint32_t>(flags);
  else if (!none_here(errno) && errno != EINVAL)
    return std::nullopt;
  return attributes;
}

// What `path` has, read by name: no inode flags, which take an open file.
std::optional<Attributes> attributes_by_name(const std::string& path, const struct stat& facts) {
  auto extended = extended_of(
      [&](char* buffer, std::size_t size) { return ::llistxattr(path.c_str(), buffer, size); },
      [&](const char* name, char* buffer, std::size_t size) { return ::lgetxattr(path.c_str(), name, buffer, size); });
  if (!extended) return std::nullopt;
  return Attributes{facts.st_uid, facts.st_gid, facts.st_mode & 07777, std::move(*extended), std::nullopt};
}

std::optional<Looked> look_at(const std::string& path, bool with_flags) {
  Looked looked{};
  if (::lstat(path.c_str(), &looked.facts) != 0) return std::nullopt;
  if (!S_ISREG(looked.facts.st_mode)) return looked;
  struct stat opened = looked.facts;
  std::optional<Attributes> attributes;
  if (with_flags) {
    // The name may have changed since the lstat: a symbolic link now there is refused, and a FIFO
    // does not make the open wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return looked;
    if (::fstat(fd, &opened) == 0) attributes = attributes_of(fd);
    ::close(fd);
  } else {
    // `opened` still holds the first lstat's facts here, so the check below compares the name
    // before and after the read.
    attributes = attributes_by_name(path, looked.facts);
  }
  // The name looked at again: what it leads to now, with the attributes only
  // when they are that file's (a name moved meanwhile leads elsewhere).
  if (::lstat(path.c_str(), &looked.facts) != 0) return std::nullopt;
  if (looked.facts.st_dev == opened.st_dev && looked.facts.st_ino == opened.st_ino)
    looked.attributes = std::move(attributes);
  return looked;
}

std::unique_ptr<AttributeCalls> attribute_calls(int fd, std::string shown, bool with_flags) {
  return std::make_unique<FileAttributeCalls>(fd, std::move(shown), with_flags);
}

}  // namespace stamp::posix
