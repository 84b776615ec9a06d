#pragma once

// Where a PE file keeps what stamping changes: the optional header's CheckSum,
// the certificate table's directory entry, and the table itself.

#include <cstdint>
#include <string_view>

#include "stamp/files.h"
#include "stamp/refusal.h"

namespace stamp::pe {

struct Layout {
  std::uint64_t checksum_offset = 0;   // the CheckSum field
  std::uint64_t directory_offset = 0;  // the certificate table's entry: file offset, then size
  std::uint32_t table_offset = 0;      // the certificate table; 0 and 0 when not signed
  std::uint32_t table_size = 0;

  bool is_signed() const { return table_size != 0; }
};

/// Whether a file that starts with `first_bytes` is taken for a PE file.
bool looks_like_pe(std::string_view first_bytes);

/// Reads and checks the headers of the PE file `source`. A signed file's
/// certificate table must be aligned, inside the file, after the headers, and
/// the last thing in the file. Refuses through `damaged`, or with the message
/// for data after the signature.
Layout read_layout(Source& source, std::string_view name, const Refusal& damaged);

/// One entry of the certificate table: a WIN_CERTIFICATE.
struct Certificate {
  std::uint32_t offset = 0;  // in the table
  std::uint32_t length = 0;  // dwLength: its 8-byte header and its content
  std::uint16_t revision = 0;
  std::uint16_t type = 0;
};

inline constexpr std::uint16_t kRevision2 = 0x0200;
inline constexpr std::uint16_t kPkcsSignedData = 0x0002;

/// The last entry of a certificate table whose entries, each at a multiple of
/// 8 bytes, must fill it exactly.
Certificate last_certificate(std::string_view table, const Refusal& damaged);

}  // namespace stamp::pe
