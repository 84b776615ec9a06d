#include "stamp/stamped_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/error.h"
#include "tag/marker.h"
#include "tag/tag_line.h"
#include "stamp/memory_file.h"
#include "stamp/pe_checksum.h"
#include "stamp/refusal.h"

namespace stamp {
namespace {

struct ChecksumSink final : Sink {
  explicit ChecksumSink(std::uint64_t field) : checksum(field) {}
  pe::Checksum checksum;
  void write(const char* data, std::size_t size) override { checksum.add(data, size); }
  void commit() override {}
};

// The stamped file's bytes [offset, offset + size), which are few.
std::string stamped_bytes(Source& source, const Plan& plan, std::uint64_t offset, std::size_t size) {
  StringSink sink;
  if (size != 0) write_stamped_range(source, plan, offset, offset + size - 1, sink);
  return std::move(sink.bytes);
}

// The new CheckSum from the old one, which holds the folded sum of the old
// file's words: the words of each changed stretch taken out, the new ones put
// in, so that the file need not be read. Nothing when the old one cannot be
// right: none kept (0), or less than the file's size, or more by over 16 bits.
std::optional<std::uint32_t> updated_checksum(Source& source, const Plan& plan, std::uint64_t field,
                                              std::uint32_t old) {
  const std::uint64_t old_size = source.size();
  if (old == 0 || old < old_size || old - old_size > 0xFFFF || plan.keep > old_size) return std::nullopt;

  std::uint64_t sum = old - old_size;
  const auto change = [&sum](std::string_view before, std::string_view after) {
    sum = pe::fold(sum + (0xFFFF - pe::word_sum(before)) + pe::word_sum(after));
  };
  for (const Patch& patch : plan.patches) {
    const std::uint64_t begin = patch.offset & ~std::uint64_t{1};
    const std::uint64_t end = std::min((patch.offset + 5) & ~std::uint64_t{1}, plan.keep);
    if (end <= begin) continue;
    if (begin < field + 4 && field < end) return std::nullopt;  // the field's own words are not in the sum
    const auto size = static_cast<std::size_t>(end - begin);
    change(read_string(source, begin, size), stamped_bytes(source, plan, begin, size));
  }
  const std::uint64_t tail = plan.keep & ~std::uint64_t{1};  // from an even offset, as the words go
  if (tail < field + 4) return std::nullopt;
  const std::string kept_byte = read_string(source, tail, static_cast<std::size_t>(plan.keep - tail));
  change(read_string(source, tail, static_cast<std::size_t>(old_size - tail)), kept_byte + plan.tail);
  // Ones' complement has two zeros; the sum of a file's words is never the all-zero one.
  if (sum == 0) sum = 0xFFFF;
  return static_cast<std::uint32_t>(sum + plan.size());
}

}  // namespace

std::uint32_t stamped_checksum(Source& source, const Plan& plan, std::uint64_t field, std::uint32_t old) {
  if (const auto updated = updated_checksum(source, plan, field, old)) return *updated;
  // The one cost that grows with the file: a CheckSum that cannot be updated
  // is summed over the whole stamped file.
  ChecksumSink sink(field);
  write_stamped(source, plan, sink);
  return sink.checksum.value();
}

void prove_round_trip(Source& source, const Plan& plan, std::string_view name, std::string_view tag) {
  using tag::kWindowSize;
  if (plan.size() < kWindowSize)
    throw frame::Error(ErrorKind::refused, quoted(name) + " would be shorter than " + std::to_string(kWindowSize) +
                         " bytes once stamped");
  tag::TagWindow window;
  const std::string last = stamped_bytes(source, plan, plan.size() - kWindowSize, kWindowSize);
  std::copy(last.begin(), last.end(), window.begin());

  const std::optional<std::string_view> text = tag::tag_text(window);
  if (!text || tag::tag_line(*text) != std::string(tag) + "\r\n")
    throw frame::Error(ErrorKind::refused, std::string_view("the stamped file would not read back the tag"));
}

std::uint64_t last_in_range(std::uint64_t size, std::uint64_t first, std::uint64_t last) {
  if (first >= size) throw outside_stamped_file(size);
  return std::min(last, size - 1);
}

void write_stamped_range(Source& source, const Plan& plan, std::uint64_t first, std::uint64_t last, Sink& sink) {
  // The bytes from the file are copied as they are, which lets a platform's
  // sink have the system move them; the others are written.
  for (const Piece& piece : plan.pieces()) {
    const std::uint64_t begin = std::max(first, piece.at);
    const std::uint64_t end = std::min(last + 1, piece.end());
    if (begin >= end) continue;
    if (piece.from_file)
      sink.copy(source, piece.file_offset + (begin - piece.at), end - begin);
    else
      sink.write(piece.bytes.data() + (begin - piece.at), static_cast<std::size_t>(end - begin));
  }
}

void write_stamped(Source& source, const Plan& plan, Sink& sink) {
  write_stamped_range(source, plan, 0, plan.size() - 1, sink);
}

}  // namespace stamp
