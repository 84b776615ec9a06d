#pragma once

// The tag at the end of a file without a signature: the stamp marker, then the
// tag. The marker holds no "PROD" and a control byte that no tag may hold, so
// that the last marker in the file's last bytes is always where a stamp
// begins, and a tag appended by other means is never taken for one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tag/marker.h"

namespace stamp {

inline constexpr std::string_view kStampMarker = "\x1Aprodtag-stamp\x1A";

/// How many bytes of a file's end to look at for an earlier stamp.
inline constexpr std::size_t kStampReach = kStampMarker.size() + tag::kWindowSize;

/// Where the stamp that ends `end_bytes`, the last bytes of a file of `size`
/// bytes, begins in them; npos when they do not end with one. A stamp follows
/// the file's own content, which ends at `content_end` (a PE file's headers
/// and sections): a marker inside that content is the file's, and stays.
std::size_t find_earlier_stamp(std::string_view end_bytes, std::uint64_t size, std::uint64_t content_end);

}  // namespace stamp
