#pragma once

// Stamping in two steps: prepare_stamp reads a file once and records what it
// finds, raising only for a file it cannot make sense of; plan_stamp then
// describes the stamped file for one tag, raises what it refuses about the
// file or the tag, and gives only a plan that is whole (its CheckSum settled)
// and proven (the reader takes the tag back from it). Both read only the
// headers, the certificate table and the bytes just before it, and the
// file's last bytes, so a plan costs the same for a file of any size, but
// where the old CheckSum cannot be right and the new one is summed over the
// whole stamped file. The same file and tag always give the same plan, and
// every way of writing the stamped file, whole or a range of it, writes from
// one.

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

/// What prepare_stamp found a file to be.
enum class FileKind {
  plain,            // not a PE file
  unsigned_pe,      // a PE file without a signature
  signed_pe,        // a signed PE file whose certificate table ends it
  signed_appended,  // a signed PE file with bytes after its certificate table
};

/// Of a signed file: its certificate table, the table's last entry and the
/// path into the signature in that entry.
struct SignedPart {
  std::string table;
  pe::Certificate last;
  authenticode::TagPath path;

  std::string_view signature() const { return std::string_view(table).substr(last.offset + 8, last.length - 8); }
  bool entry_ends_table() const { return last.offset + std::size_t{last.length} == table.size(); }
};

/// A stamp outside a signature: the stamp marker and an escaped tag.
struct UnsignedStamp {
  std::uint64_t offset = 0;  // of its marker
  std::string tag;           // the tag it holds, unescaped
};

/// What prodtag makes of a file's last bytes, where they hold a marker.
struct ReadTag {
  std::string text;     // the tag line without its CR LF, or the text from the marker where it fails
  std::string failure;  // the message it fails with; empty when it writes the tag
};

/// What stamping needs of one file, whatever the tag, and what the file holds.
struct PreparedFile {
  std::string name;
  FileKind kind = FileKind::plain;
  pe::Layout layout;                            // of a PE file
  std::uint64_t keep = 0;                       // the bytes kept before the stamp
  std::optional<std::uint64_t> checksum_field;  // a PE CheckSum that the stamp changes
  std::optional<SignedPart> signature;          // of a signed file that stamping takes
  // An unsigned stamp that ends the file after its content, or, in a signed
  // file, one that ended the file before it was signed: then it lies before
  // the certificate table and the signer's padding.
  std::optional<UnsignedStamp> stamp;
  std::optional<ReadTag> read_tag;  // none when the file's last bytes hold no marker
};

/// Reads what stamping `source`, the file named `name`, needs and what it
/// holds: the headers and certificate table of a PE file, the end of another
/// for an earlier stamp, and the last bytes that prodtag reads. Raises
/// frame::Error for a damaged PE file, an unsupported signature or a name
/// that is not UTF-8.
PreparedFile prepare_stamp(Source& source, std::string_view name);

/// Raises frame::Error for a file that no tag can be stamped into: a signed
/// file with data after its signature.
void check_stampable(const PreparedFile& file);

/// Plans the stamp of `tag` into the file that `file` prepared: inside the
/// signature of a signed PE file, or else after the file's content with the
/// stamp marker, in place of an earlier stamp. Raises frame::Error for a
/// file that check_stampable refuses, a tag it refuses, or one the stamped
/// file would not give back.
Plan plan_stamp(Source& source, const PreparedFile& file, std::string_view tag);

}  // namespace stamp
