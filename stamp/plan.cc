#include "stamp/plan.h"

#include <algorithm>

#include "frame/error.h"
#include "frame/utf8.h"
#include "stamp/cursor.h"
#include "stamp/der_builder.h"
#include "stamp/stamped_file.h"
#include "stamp/tag_text.h"
#include "stamp/unsigned_stamp.h"

namespace stamp {
namespace {

// A certificate table is a few kilobytes; this is far more than any signer
// writes, and keeps a hostile size from taking all memory.
constexpr std::uint32_t kLargestTable = 16 * 1024 * 1024;

Refusal unsupported(std::string_view name) { return Refusal("Unsupported signature in " + quoted(name) + ": "); }

// The size of the file without an earlier stamp after its content.
std::uint64_t unstamped_size(Source& source, std::uint64_t content_end) {
  const std::uint64_t size = source.size();
  const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(size, kStampReach));
  const std::size_t earlier = find_earlier_stamp(read_string(source, size - reach, reach), size, content_end);
  return earlier == std::string::npos ? size : size - reach + earlier;
}

void prepare_signed(Source& source, PreparedFile& file, const Refusal& damaged) {
  const pe::DirectoryEntry table = file.layout.table;
  if (file.layout.table_end() < source.size())
    throw frame::Error(ErrorKind::refused,
                         "Signed file " + quoted(file.name) +
                             " has data after its signature: stamp the signed file itself, before anything else is "
                             "appended");
  const Refusal refuse = unsupported(file.name);
  if (table.size > kLargestTable) refuse("its certificate table is larger than 16 MiB");
  file.table = read_string(source, table.offset, table.size);
  file.last = pe::last_certificate(file.table, damaged);
  if (file.last.revision != pe::kRevision2 || file.last.type != pe::kPkcsSignedData)
    refuse("its last certificate is not PKCS#7 signed data");
  file.signature = authenticode::read_signature(file.signature_bytes(), refuse);
  file.is_signed = true;
  file.keep = table.offset + file.last.offset;
  file.checksum_field = file.layout.checksum_offset;
}

Plan signed_plan(const PreparedFile& file, std::string_view escaped_tag) {
  const Refusal refuse = unsupported(file.name);
  const auto stamped = authenticode::stamp(file.signature_bytes(), file.signature, escaped_tag, refuse);
  const std::size_t entry_size = 8 + stamped.der.size();
  if (file.last.offset + entry_size > kLargestTable) refuse("the stamped certificate table would be too large");
  DerBuilder entry = DerBuilder::writing();
  entry.u32le(static_cast<std::uint32_t>(entry_size));
  entry.u16le(file.last.revision);
  entry.u16le(file.last.type);
  entry.append(stamped.der);
  Plan plan;
  plan.keep = file.keep;
  plan.tail = entry.take();
  plan.patches.push_back({file.layout.directory_offset + 4, static_cast<std::uint32_t>(file.last.offset + entry_size)});
  // A tag ends the file only at the end of the DER, of the entry and of the table.
  plan.tag_was_displaced = stamped.earlier_tag == authenticode::EarlierTag::displaced ||
                           (stamped.earlier_tag == authenticode::EarlierTag::at_end && !file.entry_ends_table());
  return plan;
}

}  // namespace

void Plan::patch(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (const Patch& p : patches)
    for (std::uint64_t i = 0; i < 4; ++i) {
      const std::uint64_t at = p.offset + i;
      if (at >= offset && at < offset + size && at < keep)
        buffer[at - offset] = static_cast<char>((p.value >> (8 * i)) & 0xFF);
    }
}

std::vector<Piece> Plan::pieces() const {
  std::vector<Patch> sorted = patches;
  std::sort(sorted.begin(), sorted.end(), [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  // The patched stretches, overlapping ones joined: each is wholly patched.
  std::vector<Piece> out;
  std::uint64_t at = 0;
  for (const Patch& p : sorted) {
    if (p.offset >= keep) continue;
    const std::uint64_t end = std::min(p.offset + 4, keep);
    if (p.offset < at) {
      out.back().length = std::max(out.back().end(), end) - out.back().at;
    } else {
      if (p.offset > at) out.push_back({at, p.offset - at, true, at, {}});
      out.push_back({p.offset, end - p.offset, false, 0, {}});
    }
    at = out.back().end();
  }
  for (Piece& piece : out)
    if (!piece.from_file) {
      piece.bytes.assign(static_cast<std::size_t>(piece.length), '\0');
      patch(piece.at, piece.bytes.data(), piece.bytes.size());
    }
  if (keep > at) out.push_back({at, keep - at, true, at, {}});
  if (!tail.empty()) out.push_back({keep, tail.size(), false, 0, tail});
  return out;
}

PreparedFile prepare_stamp(Source& source, std::string_view name) {
  // Every front end's names are refused alike, the program's before it opens one.
  frame::utf8::check(name);
  PreparedFile file;
  file.name = name;
  const std::string first_bytes =
      read_string(source, 0, static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 2)));
  if (!pe::looks_like_pe(first_bytes)) {
    file.keep = unstamped_size(source, 0);
    return file;
  }
  const Refusal damaged("Damaged PE file " + quoted(name) + ": ");
  file.layout = pe::read_layout(source, damaged);
  if (file.layout.is_signed()) {
    prepare_signed(source, file, damaged);
    return file;
  }
  // An unsigned PE file keeps a CheckSum that holds: the stamp changes it.
  file.keep = unstamped_size(source, file.layout.content_end);
  if (u32le(read_string(source, file.layout.checksum_offset, 4)) != 0)
    file.checksum_field = file.layout.checksum_offset;
  return file;
}

Plan plan_stamp(Source& source, const PreparedFile& file, std::string_view tag) {
  const std::string escaped = escaped_tag(tag);
  Plan plan;
  if (file.is_signed) {
    plan = signed_plan(file, escaped);
  } else {
    plan.keep = file.keep;
    plan.tail = std::string(kStampMarker) + escaped;
  }
  if (file.checksum_field)
    plan.patches.push_back({*file.checksum_field, stamped_checksum(source, plan, *file.checksum_field)});
  prove_round_trip(source, plan, file.name, tag);
  return plan;
}

}  // namespace stamp
