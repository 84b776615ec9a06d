// The marker search tests all 97 positions of the window, eight at a time: a
// word of eight window bytes from each of the four marker bytes' offsets,
// compared with that marker byte in every lane, leaves a zero byte exactly
// in the lanes where all four matched.

#include "tag/marker.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tag {
namespace {

static_assert(std::endian::native == std::endian::little, "lane i is byte i of a loaded word");

constexpr std::uint64_t kEachLane = 0x0101010101010101;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
constexpr std::size_t kLanes = 8;
constexpr std::size_t kPositions = kWindowSize - kMarker.size() + 1;

std::uint64_t load(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The high bit of each byte of `v` that is zero, and nothing else.
std::uint64_t zero_bytes(std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }

bool marker_at(const TagWindow& window, std::size_t i) {
  return std::memcmp(window.data() + i, kMarker.data(), kMarker.size()) == 0;
}

}  // namespace

int find_last_marker(const TagWindow& window) {
  int position = -1;
  std::size_t i = 0;
  for (; i + kLanes + kMarker.size() - 1 <= window.size(); i += kLanes) {
    std::uint64_t mismatch = 0;
    for (std::size_t k = 0; k < kMarker.size(); ++k)
      mismatch |= load(window.data() + i + k) ^ (kEachLane * static_cast<unsigned char>(kMarker[k]));
    const std::uint64_t hits = zero_bytes(mismatch);
    if (hits != 0) position = static_cast<int>(i + (63 - std::countl_zero(hits)) / 8);
  }
  for (; i < kPositions; ++i)
    if (marker_at(window, i)) position = static_cast<int>(i);
  return position;
}

std::optional<std::string_view> tag_text(const TagWindow& window) {
  const int position = find_last_marker(window);
  if (position < 0) return std::nullopt;
  return std::string_view(window.data() + position, window.size() - static_cast<std::size_t>(position));
}

}  // namespace tag
