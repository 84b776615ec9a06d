#include "stamp/unsigned_stamp.h"

#include <string>

#include "stamp/tag_text.h"

namespace stamp {

std::size_t find_earlier_stamp(std::string_view end_bytes, std::uint64_t size, std::uint64_t content_end) {
  const std::size_t marker = end_bytes.rfind(kStampMarker);
  if (marker == std::string_view::npos || size - end_bytes.size() + marker < content_end)
    return std::string_view::npos;
  // A stamp is the marker and an escaped tag, up to the end: anything else
  // after the marker was added since, and stays.
  std::string tag;
  if (!unescape(end_bytes.substr(marker + kStampMarker.size()), tag) || !tag_fault(tag).empty())
    return std::string_view::npos;
  return marker;
}

}  // namespace stamp
