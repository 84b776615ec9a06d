#pragma once

// Where a PE file keeps what stamping changes: the optional header's CheckSum,
// the certificate table's directory entry, and the table itself. Each header
// is read whole into its struct, through a cursor that refuses it cut short.

#include <cstdint>
#include <string_view>

#include "stamp/files.h"
#include "stamp/refusal.h"

namespace stamp::pe {

/// The DOS header: of its fields only e_lfanew, where the PE signature is.
struct DosHeader {
  static constexpr std::size_t kSize = 0x40;
  std::uint32_t new_header = 0;
};

/// "PE\0\0" and the COFF file header.
struct FileHeader {
  static constexpr std::size_t kSize = 24;
  std::uint16_t section_count = 0;
  std::uint16_t optional_header_size = 0;
};

/// One entry of the section table: where the section's bytes are in the file.
struct SectionHeader {
  static constexpr std::size_t kSize = 40;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

/// The optional header, PE32 or PE32+: the fields the two forms share up to
/// the data directories, wherever each form keeps them.
struct OptionalHeader {
  static constexpr std::size_t kChecksumField = 64;  // in both forms
  std::uint16_t magic = 0;
  std::uint32_t checksum = 0;
  std::uint32_t directory_count = 0;
  std::size_t directories = 0;  // where the data directories begin
};

/// One data directory entry.
struct DirectoryEntry {
  std::uint32_t offset = 0;  // a file offset, for the certificate table
  std::uint32_t size = 0;
};

/// Where the file keeps what stamping changes, and the table's bounds.
struct Layout {
  std::uint64_t checksum_offset = 0;   // the CheckSum field
  std::uint32_t checksum = 0;          // what it holds
  std::uint64_t directory_offset = 0;  // the certificate table's entry: file offset, then size
  DirectoryEntry table;                // 0 and 0 when not signed
  std::uint64_t content_end = 0;       // the end of the section table and of the sections' bytes

  bool is_signed() const { return table.size != 0; }
  std::uint64_t table_end() const { return std::uint64_t{table.offset} + table.size; }
};

/// Whether a file that starts with `first_bytes` is taken for a PE file.
bool looks_like_pe(std::string_view first_bytes);

/// Reads and checks the headers of the PE file `source`. The section table
/// and the sections' bytes must lie inside the file; a signed file's
/// certificate table must be aligned, inside the file and after the headers.
/// Refuses through `damaged`.
Layout read_layout(Source& source, const Refusal& damaged);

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
