#pragma once

// Stamping in two steps: prepare_stamp reads a file once and raises everything it
// refuses about the file; plan_stamp then describes the stamped file for one tag,
// raises what it refuses about the tag, and gives only a plan that is whole
// (its CheckSum settled) and proven (the reader takes the tag back from it).
// Both read only the headers, the certificate table and the file's last bytes,
// so a plan costs the same for a file of any size, but where the old CheckSum
// cannot be right and the new one is summed over the whole stamped file. The
// same file and tag always give the same plan, and every way of writing the
// stamped file, whole or a range of it, writes from one.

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

/// One stretch of the stamped file: bytes that come unchanged from the file
/// being stamped, or bytes of the stamp's own.
struct Piece {
  std::uint64_t at = 0;  // where it begins in the stamped file
  std::uint64_t length = 0;
  bool from_file = false;
  std::uint64_t file_offset = 0;  // of a piece from the file: where its bytes are there
  std::string bytes;              // of the others: the bytes themselves

  std::uint64_t end() const { return at + length; }
};

/// How the stamped file is made from the file being stamped: its first `keep`
/// bytes with the patches applied, then the tail (the new certificate entry,
/// or the unsigned stamp).
struct Plan {
  std::uint64_t keep = 0;
  std::vector<Patch> patches;
  std::string tail;
  bool tag_was_displaced = false;  // the signature held a tag that no longer ended the file

  std::uint64_t size() const { return keep + tail.size(); }

  /// Writes the patches into `buffer`, which holds the kept bytes from
  /// `offset` on: of overlapping ones the later wins.
  void patch(std::uint64_t offset, char* buffer, std::size_t size) const;

  /// The stamped file as pieces, in order, that cover its size exactly: the
  /// kept bytes from the file, broken where a patch replaces four of them,
  /// then the tail.
  std::vector<Piece> pieces() const;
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
  bool entry_ends_table() const { return last.offset + std::size_t{last.length} == table.size(); }
};

/// Reads what stamping `source`, the file named `name`, needs: the headers
/// and certificate table of a PE file, or the end of another for an earlier
/// stamp. Raises frame::Error for a file it refuses, or a name that is not
/// UTF-8.
PreparedFile prepare_stamp(Source& source, std::string_view name);

/// Plans the stamp of `tag` into the file that `file` prepared: inside the
/// signature of a signed PE file, or else after the file's content with the
/// stamp marker, in place of an earlier stamp. Raises frame::Error for a
/// tag it refuses, or one the stamped file would not give back.
Plan plan_stamp(Source& source, const PreparedFile& file, std::string_view tag);

}  // namespace stamp
