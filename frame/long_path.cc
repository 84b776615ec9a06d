// The \\?\ form hands a path to the file system as it is, with no limit on
// its length, but also without the rewriting that other names get (slashes,
// "." and "..", trailing dots and blanks): so it is only ever made from the
// full path that the system has already rewritten, the one the short name
// would have opened.

#include "frame/long_path.h"

namespace frame {
namespace {

bool is_drive_path(std::u16string_view path) {
  return path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         path[1] == u':' && path[2] == u'\\';
}

// \\server\share\..., but not \\?\ or \\.\ .
bool is_unc_path(std::u16string_view path) {
  return path.size() >= 3 && path.starts_with(u"\\\\") && path[2] != u'\\' && !path.starts_with(u"\\\\?\\") &&
         !path.starts_with(u"\\\\.\\");
}

// `prefix` followed by `path`, built in one string (operator+ on a
// temporary instantiates a larger copy of the same work).
std::u16string prefixed(std::u16string_view prefix, std::u16string_view path) {
  std::u16string name(prefix);
  name += path;
  return name;
}

}  // namespace

std::u16string long_path_form(std::u16string_view name, std::u16string_view full) {
  const bool literal = name.starts_with(u"\\\\?\\") || name.starts_with(u"\\??\\");
  if (literal || full.size() < kMaxPath) return std::u16string(name);
  if (is_drive_path(full)) return prefixed(u"\\\\?\\", full);
  if (is_unc_path(full)) {
    // The \\ that UNC\ stands for, which is_unc_path saw: taken off
    // without substr, whose range check cannot fail here but costs code.
    full.remove_prefix(2);
    return prefixed(u"\\\\?\\UNC\\", full);
  }
  return std::u16string(name);
}

}  // namespace frame
