#include "stamp/pe.h"

#include <array>
#include <string>

#include "install/error.h"

namespace stamp::pe {
namespace {

// Offsets in the PE format's headers.
constexpr std::size_t kNewHeaderPointer = 0x3C;  // e_lfanew, in the DOS header
constexpr std::size_t kFileHeaderSize = 24;      // "PE\0\0" and the COFF header
constexpr std::size_t kOptionalHeaderSizeField = 20;
constexpr std::size_t kChecksumField = 64;  // in the optional header, in both forms
constexpr std::size_t kCertificateDirectory = 4;

struct OptionalHeaderForm {
  std::uint16_t magic;
  std::size_t directory_count_field;
  std::size_t directories;
};
constexpr std::array<OptionalHeaderForm, 2> kForms{{
    {0x10B, 92, 96},    // PE32
    {0x20B, 108, 112},  // PE32+
}};

std::uint32_t u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint16_t u16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

const OptionalHeaderForm* form_of(std::uint16_t magic) {
  for (const auto& form : kForms)
    if (form.magic == magic) return &form;
  return nullptr;
}

}  // namespace

bool looks_like_pe(std::string_view first_bytes) { return first_bytes.starts_with("MZ"); }

Layout read_layout(Source& source, std::string_view name, const Refusal& damaged) {
  const std::uint64_t size = source.size();
  if (size < kNewHeaderPointer + 4) damaged("too short for its DOS header");
  char pointer[4];
  source.read_at(kNewHeaderPointer, pointer, 4);
  const std::uint64_t file_header = u32(pointer);
  if (file_header + kFileHeaderSize > size) damaged("the PE header lies outside the file");
  // Linkers align it; at an odd offset the CheckSum's words would straddle
  // the field, and the loader's sum and ours would differ.
  if (file_header % 4 != 0) damaged("the PE header is not aligned to 4 bytes");
  char header[kFileHeaderSize];
  source.read_at(file_header, header, sizeof header);
  if (std::string_view(header, 4) != std::string_view("PE\0\0", 4)) damaged("no PE signature");

  const std::uint64_t optional = file_header + kFileHeaderSize;
  const std::size_t optional_size = u16(header + kOptionalHeaderSizeField);
  if (optional + optional_size > size) damaged("the optional header lies outside the file");
  std::string fields(optional_size, '\0');
  source.read_at(optional, fields.data(), optional_size);
  const OptionalHeaderForm* form = optional_size >= 2 ? form_of(u16(fields.data())) : nullptr;
  if (!form) damaged("unknown optional header");
  if (optional_size < form->directories) damaged("the optional header is cut short");

  Layout layout;
  layout.checksum_offset = optional + kChecksumField;
  const std::uint32_t directory_count = u32(fields.data() + form->directory_count_field);
  if (directory_count > (optional_size - form->directories) / 8) damaged("more data directories than its header holds");
  if (directory_count <= kCertificateDirectory) return layout;  // no place for a signature
  const std::size_t entry = form->directories + 8 * kCertificateDirectory;
  layout.directory_offset = optional + entry;
  const std::uint32_t table_offset = u32(fields.data() + entry);
  const std::uint32_t table_size = u32(fields.data() + entry + 4);
  if (table_offset == 0 && table_size == 0) return layout;

  const std::uint64_t table_end = std::uint64_t{table_offset} + table_size;
  if (table_size < 8) damaged("the certificate table is too small");
  if (table_offset % 8 != 0 || table_size % 8 != 0) damaged("the certificate table is not aligned to 8 bytes");
  if (table_offset < optional + optional_size) damaged("the certificate table overlaps the headers");
  if (table_end > size) damaged("the certificate table lies outside the file");
  if (table_end < size)
    throw install::Error("Signed file " + quoted(name) +
                         " has data after its signature: stamp the signed file itself, before anything else is "
                         "appended");
  layout.table_offset = table_offset;
  layout.table_size = table_size;
  return layout;
}

Certificate last_certificate(std::string_view table, const Refusal& damaged) {
  Certificate c;
  for (std::size_t pos = 0; pos < table.size();) {
    if (table.size() - pos < 8) damaged("a certificate entry is cut short");
    c.offset = static_cast<std::uint32_t>(pos);
    c.length = u32(table.data() + pos);
    c.revision = u16(table.data() + pos + 4);
    c.type = u16(table.data() + pos + 6);
    if (c.length < 8 || c.length > table.size() - pos) damaged("a certificate entry runs past the table");
    // Entries start at multiples of 8; the table's size is one, so the
    // padding after the last entry stays inside it.
    pos += (std::size_t{c.length} + 7) & ~std::size_t{7};
  }
  return c;
}

}  // namespace stamp::pe
