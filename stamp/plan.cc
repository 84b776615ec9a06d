#include "stamp/plan.h"

#include <algorithm>

#include "frame/error.h"
#include "frame/utf8.h"
#include "tag/marker.h"
#include "tag/tag_line.h"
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

// The stamp that ends `end_bytes`, the file's bytes that end at `end`, after
// its content, which ends at `content_end`.
std::optional<UnsignedStamp> stamp_ending(std::string_view end_bytes, std::uint64_t end, std::uint64_t content_end) {
  const std::size_t at = find_earlier_stamp(end_bytes, end, content_end);
  if (at == std::string_view::npos) return std::nullopt;
  UnsignedStamp stamp;
  stamp.offset = end - end_bytes.size() + at;
  unescape(end_bytes.substr(at + kStampMarker.size()), stamp.tag);
  return stamp;
}

void prepare_unsigned(Source& source, PreparedFile& file, std::uint64_t content_end) {
  const std::uint64_t size = source.size();
  const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(size, kStampReach));
  file.stamp = stamp_ending(read_string(source, size - reach, reach), size, content_end);
  file.keep = file.stamp ? file.stamp->offset : size;
}

// Signers pad the file to a multiple of 8 bytes before they append the table.
constexpr std::size_t kSignerPadding = 7;

// A stamp from before signing lies in the bytes before the table, which may
// end in the signer's padding: zeros, which a tag never holds.
std::optional<UnsignedStamp> stamp_under_signature(std::string_view before, std::uint64_t table_offset,
                                                   std::uint64_t content_end) {
  std::size_t padding = 0;
  while (padding < kSignerPadding && padding < before.size() && before[before.size() - 1 - padding] == '\0') ++padding;
  before.remove_suffix(padding);
  return stamp_ending(before, table_offset - padding, content_end);
}

void prepare_signed(Source& source, PreparedFile& file, const Refusal& damaged) {
  const pe::DirectoryEntry table = file.layout.table;
  const Refusal refuse = unsupported(file.name);
  if (table.size > kLargestTable) refuse("its certificate table is larger than 16 MiB");
  // The bytes before the table come in the same read.
  const std::uint64_t content_end = std::min<std::uint64_t>(file.layout.content_end, table.offset);
  const auto before =
      static_cast<std::size_t>(std::min<std::uint64_t>(table.offset - content_end, kStampReach + kSignerPadding));
  const std::string bytes = read_string(source, table.offset - before, before + table.size);
  SignedPart part;
  part.table = bytes.substr(before);
  part.last = pe::last_certificate(part.table, damaged);
  if (part.last.revision != pe::kRevision2 || part.last.type != pe::kPkcsSignedData)
    refuse("its last certificate is not PKCS#7 signed data");
  part.path = authenticode::read_signature(part.signature(), refuse);
  file.stamp = stamp_under_signature(std::string_view(bytes).substr(0, before), table.offset, content_end);
  file.keep = table.offset + part.last.offset;
  file.checksum_field = file.layout.checksum_offset;
  file.signature = std::move(part);
}

// The kind of file and what stamping it needs.
PreparedFile prepare_layout(Source& source, std::string_view name) {
  PreparedFile file;
  file.name = name;
  const std::string first_bytes =
      read_string(source, 0, static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 2)));
  if (!pe::looks_like_pe(first_bytes)) {
    prepare_unsigned(source, file, 0);
    return file;
  }
  const Refusal damaged("Damaged PE file " + quoted(name) + ": ");
  file.layout = pe::read_layout(source, damaged);
  if (!file.layout.is_signed()) {
    file.kind = FileKind::unsigned_pe;
    prepare_unsigned(source, file, file.layout.content_end);
    // An unsigned PE file keeps a CheckSum that holds: the stamp changes it.
    if (file.layout.checksum != 0) file.checksum_field = file.layout.checksum_offset;
  } else if (file.layout.table_end() < source.size()) {
    file.kind = FileKind::signed_appended;  // stamped, it would lose its tag to what follows
  } else {
    file.kind = FileKind::signed_pe;
    prepare_signed(source, file, damaged);
  }
  return file;
}

// What prodtag makes of the file's last bytes.
std::optional<ReadTag> reader_tag(Source& source) {
  using tag::kWindowSize;
  if (source.size() < kWindowSize) return std::nullopt;
  tag::TagWindow window;
  source.read_at(source.size() - kWindowSize, window.data(), kWindowSize);
  const std::optional<std::string_view> text = tag::tag_text(window);
  if (!text) return std::nullopt;
  try {
    std::string line = tag::tag_line(*text);
    line.resize(line.size() - 2);  // its CR LF
    return ReadTag{std::move(line), {}};
  } catch (const frame::Error& error) {
    return ReadTag{std::string(*text), std::string(error.message())};
  }
}

Plan signed_plan(const PreparedFile& file, const SignedPart& part, std::string_view escaped_tag) {
  const Refusal refuse = unsupported(file.name);
  const auto stamped = authenticode::stamp(part.signature(), part.path, escaped_tag, refuse);
  const std::size_t entry_size = 8 + stamped.der.size();
  if (part.last.offset + entry_size > kLargestTable) refuse("the stamped certificate table would be too large");
  DerBuilder entry = DerBuilder::writing();
  entry.u32le(static_cast<std::uint32_t>(entry_size));
  entry.u16le(part.last.revision);
  entry.u16le(part.last.type);
  entry.append(stamped.der);
  Plan plan;
  plan.keep = file.keep;
  plan.tail = entry.take();
  plan.patches.push_back({file.layout.directory_offset + 4, static_cast<std::uint32_t>(part.last.offset + entry_size)});
  // A tag ends the file only at the end of the DER, of the entry and of the table.
  plan.tag_was_displaced = stamped.earlier_tag == authenticode::EarlierTag::displaced ||
                           (stamped.earlier_tag == authenticode::EarlierTag::at_end && !part.entry_ends_table());
  return plan;
}

}  // namespace

void Plan::patch(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (const Patch& p : patches)
    for (std::uint64_t i = 0; i < 4; ++i) {
      // The buffer may hold just part of a patch, so each byte is tested alone. For 0x11223344 at
      // offset 10 and a buffer that starts at 12, buffer[0] gets 0x22.
      const std::uint64_t at = p.offset + i;
      if (at >= offset && at < offset + size && at < keep)
        buffer[at - offset] = static_cast<char>((p.value >> (8 * i)) & 0xFF);
    }
}

std::vector<Piece> Plan::pieces() const {
  std::vector<Patch> sorted = patches;
  // The sorted copy serves only to find the stretches. Their bytes come from patch, which keeps
  // the original order, so the later of two overlapping patches still wins.
  std::sort(sorted.begin(), sorted.end(), [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  // The patched stretches, overlapping ones joined: each is wholly patched.
  std::vector<Piece> out;
  std::uint64_t at = 0;
  for (const Patch& p : sorted) {
    if (p.offset >= keep) continue;
    // A patch that crosses the end of the kept bytes is cut there, as in patch: with keep at 102,
    // one at 100 covers two bytes.
    const std::uint64_t end = std::min(p.offset + 4, keep);
    if (p.offset < at) {
      // at is above zero only after a patched piece was pushed last, so back() exists and is the
      // one to extend. Patches at 100 and 102 join into one piece from 100 to 106.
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
  // Without patches at is still 0, and this one piece is all of the kept bytes.
  if (keep > at) out.push_back({at, keep - at, true, at, {}});
  if (!tail.empty()) out.push_back({keep, tail.size(), false, 0, tail});
  return out;
}

PreparedFile prepare_stamp(Source& source, std::string_view name) {
  // Every front end's names are refused alike, the program's before it opens one.
  frame::utf8::check(name);
  PreparedFile file = prepare_layout(source, name);
  file.read_tag = reader_tag(source);
  return file;
}

void check_stampable(const PreparedFile& file) {
  if (file.kind == FileKind::signed_appended)
    throw frame::Error(ErrorKind::refused,
                       "Signed file " + quoted(file.name) +
                           " has data after its signature: stamp the signed file itself, before anything else is "
                           "appended");
}

Plan plan_stamp(Source& source, const PreparedFile& file, std::string_view tag) {
  check_stampable(file);
  const std::string escaped = escaped_tag(tag);
  Plan plan;
  if (file.signature) {
    plan = signed_plan(file, *file.signature, escaped);
  } else {
    plan.keep = file.keep;
    plan.tail = std::string(kStampMarker) + escaped;
  }
  if (file.checksum_field)
    plan.patches.push_back(
        {*file.checksum_field, stamped_checksum(source, plan, *file.checksum_field, file.layout.checksum)});
  prove_round_trip(source, plan, file.name, tag);
  return plan;
}

}  // namespace stamp
