#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stamp/files.h"

namespace stamp {

/// A 32-bit little-endian field rewritten in the bytes a plan keeps.
struct Patch {
  std::uint64_t offset = 0;
  std::uint32_t value = 0;
};

/// How the stamped file is made from the file being stamped: its first `keep`
/// bytes with the patches applied, then the tail.
struct Plan {
  std::uint64_t keep = 0;
  std::vector<Patch> patches;
  std::string tail;
  std::optional<std::uint64_t> checksum_field;  // a PE CheckSum still to compute over the stamped file
  bool tag_was_displaced = false;               // the signature held a tag that no longer ended the file

  std::uint64_t size() const { return keep + tail.size(); }
};

/// Plans the stamp of `escaped_tag` into `source`, the file named `name`:
/// inside the signature of a signed PE file, or else after the file's content
/// with the stamp marker, in place of an earlier stamp. Reads only what it
/// needs; raises install::Error for a file it refuses.
Plan plan_stamp(Source& source, std::string_view name, std::string_view escaped_tag);

}  // namespace stamp
