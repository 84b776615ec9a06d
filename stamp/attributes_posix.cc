#include "stamp/attributes_posix.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "stamp/posix_io.h"

namespace stamp::posix {
namespace {

// The names of a file's extended attributes, each ended by a NUL; nothing
// where the file system has none.
std::string attribute_names(const std::string& path, std::string_view shown) {
  for (;;) {
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return {};
    if (size < 0) fail("Cannot keep the extended attributes of", shown);
    if (size == 0) return {};
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) return names.substr(0, static_cast<std::size_t>(got));
    if (errno != ERANGE) fail("Cannot keep the extended attributes of", shown);  // ERANGE: it grew meanwhile
  }
}

// An attribute's value; nothing where it does not exist (any more).
template <class Get>
std::optional<std::string> value_of(Get get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) return value.substr(0, static_cast<std::size_t>(got));
    if (errno != ERANGE) return std::nullopt;
  }
}

void keep_extended_attributes(const std::string& path, int fd, std::string_view shown) {
  const std::string names = attribute_names(path, shown);
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    const auto wanted =
        value_of([&](char* buffer, std::size_t size) { return ::lgetxattr(path.c_str(), name.c_str(), buffer, size); });
    if (!wanted) fail("Cannot keep the extended attributes of", shown);
    // The system may have given the new file the same already (a security
    // label), and may not let it be set again.
    const auto has =
        value_of([&](char* buffer, std::size_t size) { return ::fgetxattr(fd, name.c_str(), buffer, size); });
    if (has == wanted) continue;
    if (::fsetxattr(fd, name.c_str(), wanted->data(), wanted->size(), 0) != 0)
      fail("Cannot keep the extended attributes of", shown);
  }
}

}  // namespace

void keep_attributes(const std::string& path, const struct stat& replaced, int fd, std::string_view shown) {
  // Owner first: changing it clears the set-user-ID and set-group-ID bits and
  // any file capability. Without the right to give the file away, the caller
  // would own the new one.
  struct stat now {};
  if (::fstat(fd, &now) != 0) fail("Cannot write file", shown);
  if ((now.st_uid != replaced.st_uid || now.st_gid != replaced.st_gid) &&
      ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
    fail("Cannot keep the owner of", shown);
  if (::fchmod(fd, replaced.st_mode & 07777) != 0) fail("Cannot write file", shown);
  // An ACL sets the group bits of the mode to its mask, as the replaced
  // file's already are.
  keep_extended_attributes(path, fd, shown);
}

}  // namespace stamp::posix
