#pragma once

// Stamping in two steps: prepare_stamp reads a file once and raises everything it
// refuses about the file; plan_stamp then describes the stamped file for one tag,
// raises what it refuses about the tag, and gives only a plan that is whole
// (its CheckSum settled) and proven (the reader takes the tag back from it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stamp/authenticode.h"
#include "stamp/files.h"
#include "stamp/pe.h"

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
  bool tag_was_displaced = false;  // the signature held a tag that no longer ended the file

  std::uint64_t size() const { return keep + tail.size(); }
};

/// What stamping needs of one file, whatever the tag.
struct PreparedFile {
  std::string name;
  std::uint64_t keep = 0;                       // the bytes kept before the stamp
  std::optional<std::uint64_t> checksum_field;  // a PE CheckSum that the stamp changes
  bool is_signed = false;
  // Of a signed file: where its table is, the table, its last entry and the
  // signature in that entry.
  pe::Layout layout;
  std::string table;
  pe::Certificate last;
  authenticode::Signature signature;

  std::string_view signature_bytes() const { return std::string_view(table).substr(last.offset + 8, last.length - 8); }
};

/// Reads what stamping `source`, the file named `name`, needs: the headers
/// and certificate table of a PE file, or the end of another for an earlier
/// stamp. Raises install::Error for a file it refuses.
PreparedFile prepare_stamp(Source& source, std::string_view name);

/// Plans the stamp of `tag` into the file that `file` prepared: inside the
/// signature of a signed PE file, or else after the file's content with the
/// stamp marker, in place of an earlier stamp. Raises install::Error for a
/// tag it refuses, or one the stamped file would not give back.
Plan plan_stamp(Source& source, const PreparedFile& file, std::string_view tag);

}  // namespace stamp
