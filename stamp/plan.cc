#include "stamp/plan.h"

#include <algorithm>

#include "install/error.h"
#include "stamp/authenticode.h"
#include "stamp/pe.h"
#include "stamp/unsigned_stamp.h"

namespace stamp {
namespace {

// A certificate table is a few kilobytes; this is far more than any signer
// writes, and keeps a hostile size from taking all memory.
constexpr std::uint32_t kLargestTable = 16 * 1024 * 1024;

void append_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void append_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

Plan unsigned_plan(Source& source, std::string_view escaped_tag) {
  const std::uint64_t size = source.size();
  const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(size, kStampReach));
  const std::string end_bytes = read_string(source, size - reach, reach);
  const std::size_t earlier = find_earlier_stamp(end_bytes);
  Plan plan;
  plan.keep = earlier == std::string::npos ? size : size - reach + earlier;
  plan.tail = std::string(kStampMarker) + std::string(escaped_tag);
  return plan;
}

Plan signed_plan(Source& source, std::string_view name, const pe::Layout& layout, std::string_view escaped_tag,
                 const Refusal& damaged) {
  const Refusal unsupported("Unsupported signature in " + quoted(name) + ": ");
  if (layout.table_size > kLargestTable) unsupported("its certificate table is larger than 16 MiB");
  const std::string table = read_string(source, layout.table_offset, layout.table_size);
  const pe::Certificate last = pe::last_certificate(table, damaged);
  if (last.revision != pe::kRevision2 || last.type != pe::kPkcsSignedData)
    unsupported("its last certificate is not PKCS#7 signed data");

  const auto stamped =
      authenticode::stamp(std::string_view(table).substr(last.offset + 8, last.length - 8), escaped_tag, unsupported);
  const std::size_t entry_size = 8 + stamped.der.size();
  if (last.offset + entry_size > kLargestTable) unsupported("the stamped certificate table would be too large");
  Plan plan;
  plan.keep = layout.table_offset + last.offset;
  plan.tail.reserve(entry_size);
  append_u32(plan.tail, static_cast<std::uint32_t>(entry_size));
  append_u16(plan.tail, last.revision);
  append_u16(plan.tail, last.type);
  plan.tail += stamped.der;
  plan.patches.push_back({layout.directory_offset + 4, static_cast<std::uint32_t>(last.offset + entry_size)});
  plan.checksum_field = layout.checksum_offset;
  // A tag ends the file only at the end of the DER, of the entry and of the table.
  const bool entry_ends_table = last.offset + std::size_t{last.length} == table.size();
  plan.tag_was_displaced = stamped.earlier_tag == authenticode::EarlierTag::displaced ||
                           (stamped.earlier_tag == authenticode::EarlierTag::at_end && !entry_ends_table);
  return plan;
}

}  // namespace

Plan plan_stamp(Source& source, std::string_view name, std::string_view escaped_tag) {
  const std::string first_bytes =
      read_string(source, 0, static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 2)));
  if (!pe::looks_like_pe(first_bytes)) return unsigned_plan(source, escaped_tag);

  const Refusal damaged("Damaged PE file " + quoted(name) + ": ");
  const pe::Layout layout = pe::read_layout(source, name, damaged);
  if (layout.is_signed()) return signed_plan(source, name, layout, escaped_tag, damaged);
  // An unsigned PE file keeps a CheckSum that holds: the stamp changes it.
  Plan plan = unsigned_plan(source, escaped_tag);
  if (read_u32(source, layout.checksum_offset) != 0) plan.checksum_field = layout.checksum_offset;
  return plan;
}

}  // namespace stamp
