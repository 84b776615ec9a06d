#include "stamp/pe.h"

#include <algorithm>
#include <array>
#include <string>

#include "stamp/cursor.h"

namespace stamp::pe {
namespace {

constexpr std::size_t kCertificateDirectory = 4;

// Both positions count from the start of the optional header; the directories follow the four
// bytes of their count.
struct OptionalHeaderForm {
  std::uint16_t magic;
  std::size_t directory_count_field;
  std::size_t directories;
};
constexpr std::array<OptionalHeaderForm, 2> kForms{{
    {0x10B, 92, 96},    // PE32
    {0x20B, 108, 112},  // PE32+
}};

DosHeader read_dos_header(Cursor in) {
  DosHeader h;
  in.skip(0x3C);
  h.new_header = in.u32le();
  return h;
}

FileHeader read_file_header(Cursor in) {
  FileHeader h;
  if (in.span(4) != std::string_view("PE\0\0", 4)) in.refuse("no PE signature");
  in.skip(2);  // Machine
  h.section_count = in.u16le();
  in.skip(12);
  h.optional_header_size = in.u16le();
  return h;
}

OptionalHeader read_optional_header(Cursor in) {
  OptionalHeader h;
  const std::size_t size = in.left();
  h.magic = in.u16le("unknown optional header");
  const OptionalHeaderForm* form = nullptr;
  for (const auto& f : kForms)
    if (f.magic == h.magic) form = &f;
  if (!form) in.refuse("unknown optional header");
  if (size < form->directories) in.refuse("the optional header is cut short");
  in.skip(OptionalHeader::kChecksumField - 2);
  h.checksum = in.u32le();
  in.skip(form->directory_count_field - OptionalHeader::kChecksumField - 4);
  h.directory_count = in.u32le();
  h.directories = form->directories;
  if (h.directory_count > in.left() / 8) in.refuse("more data directories than its header holds");
  return h;
}

SectionHeader read_section_header(Cursor in) {
  SectionHeader h;
  in.skip(16);
  h.raw_size = in.u32le();
  h.raw_offset = in.u32le();
  return h;
}

DirectoryEntry read_directory_entry(Cursor in) {
  DirectoryEntry e;
  e.offset = in.u32le();
  e.size = in.u32le();
  return e;
}

// `size` bytes of `source` from `offset`, which must lie inside it.
std::string read_inside(Source& source, std::uint64_t offset, std::uint64_t size, std::string_view outside,
                        const Refusal& damaged) {
  // The offsets passed here come from 32-bit fields, so this 64-bit sum cannot wrap.
  if (offset + size > source.size()) damaged(outside);
  return read_string(source, offset, static_cast<std::size_t>(size));
}

// The end of the section table and of every section's bytes, which must lie
// inside the file: nothing before it can be a stamp.
std::uint64_t content_end(Source& source, std::uint64_t sections, std::uint16_t count, const Refusal& damaged) {
  const std::string table = read_inside(source, sections, std::uint64_t{count} * SectionHeader::kSize,
                                        "the section table lies outside the file", damaged);
  std::uint64_t end = sections + table.size();
  for (std::size_t at = 0; at < table.size(); at += SectionHeader::kSize) {
    const SectionHeader section =
        read_section_header(Cursor(std::string_view(table).substr(at), damaged, "a section header is cut short"));
    if (section.raw_size == 0) continue;  // uninitialised data: nothing in the file
    const std::uint64_t section_end = std::uint64_t{section.raw_offset} + section.raw_size;
    if (section_end > source.size()) damaged("a section lies outside the file");
    end = std::max(end, section_end);
  }
  return end;
}

}  // namespace

bool looks_like_pe(std::string_view first_bytes) { return first_bytes.starts_with("MZ"); }

Layout read_layout(Source& source, const Refusal& damaged) {
  const std::uint64_t size = source.size();
  const std::string dos = read_string(source, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 0x40)));
  const std::uint64_t file_header = read_dos_header(Cursor(dos, damaged, "too short for its DOS header")).new_header;
  const std::string file_bytes =
      read_inside(source, file_header, FileHeader::kSize, "the PE header lies outside the file", damaged);
  // Linkers align it; at an odd offset the CheckSum's words would straddle
  // the field, and the loader's sum and ours would differ.
  if (file_header % 4 != 0) damaged("the PE header is not aligned to 4 bytes");
  const FileHeader header = read_file_header(Cursor(file_bytes, damaged, "the PE header is cut short"));

  const std::uint64_t optional = file_header + FileHeader::kSize;
  const std::string fields =
      read_inside(source, optional, header.optional_header_size, "the optional header lies outside the file", damaged);
  const OptionalHeader form = read_optional_header(Cursor(fields, damaged, "the optional header is cut short"));

  Layout layout;
  layout.checksum_offset = optional + OptionalHeader::kChecksumField;
  layout.checksum = form.checksum;
  layout.content_end = content_end(source, optional + header.optional_header_size, header.section_count, damaged);
  if (form.directory_count <= kCertificateDirectory) return layout;  // no place for a signature
  const std::size_t entry = form.directories + 8 * kCertificateDirectory;
  layout.directory_offset = optional + entry;
  const DirectoryEntry table =
      read_directory_entry(Cursor(std::string_view(fields).substr(entry), damaged, "the optional header is cut short"));
  if (table.offset == 0 && table.size == 0) return layout;

  if (table.size < 8) damaged("the certificate table is too small");
  if (table.offset % 8 != 0 || table.size % 8 != 0) damaged("the certificate table is not aligned to 8 bytes");
  if (table.offset < optional + header.optional_header_size) damaged("the certificate table overlaps the headers");
  layout.table = table;
  if (layout.table_end() > size) damaged("the certificate table lies outside the file");
  return layout;
}

Certificate last_certificate(std::string_view table, const Refusal& damaged) {
  Certificate c;
  for (Cursor in(table, damaged, "a certificate entry is cut short"); !in.at_end();) {
    c.offset = static_cast<std::uint32_t>(in.offset());
    c.length = in.u32le();
    c.revision = in.u16le();
    c.type = in.u16le();
    if (c.length < 8 || c.length - 8 > in.left()) damaged("a certificate entry runs past the table");
    // Entries start at multiples of 8; the table's size is one, so the
    // padding after the last entry stays inside it.
    in.skip(((std::size_t{c.length} + 7) & ~std::size_t{7}) - 8);
  }
  return c;
}

}  // namespace stamp::pe
