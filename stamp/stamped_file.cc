#include "stamp/stamped_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/error.h"
#include "install/marker.h"
#include "install/tag_line.h"
#include "stamp/cursor.h"
#include "stamp/pe_checksum.h"
#include "stamp/refusal.h"

namespace stamp {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Reads the kept bytes [offset, offset + size) with the plan's patches in them.
void read_kept(Source& source, const Plan& plan, std::uint64_t offset, char* buffer, std::size_t size) {
  source.read_at(offset, buffer, size);
  for (const Patch& patch : plan.patches)
    for (std::uint64_t i = 0; i < 4; ++i) {
      const std::uint64_t at = patch.offset + i;
      if (at >= offset && at < offset + size) buffer[at - offset] = static_cast<char>((patch.value >> (8 * i)) & 0xFF);
    }
}

// Hands the stamped file to `take` piece by piece, in order.
template <class Take>
void each_piece(Source& source, const Plan& plan, Take take) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(plan.keep, kChunk)));
  for (std::uint64_t at = 0; at < plan.keep;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(plan.keep - at, buffer.size()));
    read_kept(source, plan, at, buffer.data(), size);
    take(buffer.data(), size);
    at += size;
  }
  take(plan.tail.data(), plan.tail.size());
}

struct LineRecorder {
  std::string line;
  void write_text(std::string_view bytes) { line += bytes; }
};

// The new CheckSum from the old one, which holds the folded sum of the old
// file's words: the words of each changed stretch taken out, the new ones put
// in, so that the file need not be read. Nothing when the old one cannot be
// right: none kept (0), or less than the file's size, or more by over 16 bits.
std::optional<std::uint32_t> updated_checksum(Source& source, const Plan& plan, std::uint64_t field) {
  const std::uint32_t old = u32le(read_string(source, field, 4));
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
    std::string after(static_cast<std::size_t>(end - begin), '\0');
    read_kept(source, plan, begin, after.data(), after.size());
    change(read_string(source, begin, after.size()), after);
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

std::uint32_t stamped_checksum(Source& source, const Plan& plan, std::uint64_t field) {
  if (const auto updated = updated_checksum(source, plan, field)) return *updated;
  pe::Checksum checksum(field);
  each_piece(source, plan, [&](const char* bytes, std::size_t size) { checksum.add(bytes, size); });
  return checksum.value();
}

void prove_round_trip(Source& source, const Plan& plan, std::string_view name, std::string_view tag) {
  using install::kWindowSize;
  if (plan.size() < kWindowSize) throw install::Error(quoted(name) + " would be shorter than 100 bytes once stamped");
  install::TagWindow window;
  const std::size_t from_tail = std::min(plan.tail.size(), kWindowSize);
  const std::size_t from_kept = kWindowSize - from_tail;
  read_kept(source, plan, plan.keep - from_kept, window.data(), from_kept);
  std::copy(plan.tail.end() - static_cast<std::ptrdiff_t>(from_tail), plan.tail.end(), window.begin() + from_kept);

  const int marker = install::find_last_marker(window);
  LineRecorder rendered;
  if (marker >= 0)
    install::write_formatted_line(rendered, std::string_view(window.data() + marker, kWindowSize - marker));
  if (rendered.line != std::string(tag) + "\r\n")
    throw install::Error(std::string_view("the stamped file would not read back the tag"));
}

void write_stamped(Source& source, const Plan& plan, Sink& sink) {
  // The kept bytes are copied as they are, but for the patched fields, which
  // are read, patched and written.
  std::vector<Patch> patches = plan.patches;
  std::sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  std::uint64_t at = 0;
  for (const Patch& patch : patches) {
    if (patch.offset < at || patch.offset >= plan.keep) continue;
    sink.copy(source, at, patch.offset - at);
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(4, plan.keep - patch.offset));
    char field[4];
    read_kept(source, plan, patch.offset, field, size);
    sink.write(field, size);
    at = patch.offset + size;
  }
  sink.copy(source, at, plan.keep - at);
  sink.write(plan.tail.data(), plan.tail.size());
}

}  // namespace stamp
