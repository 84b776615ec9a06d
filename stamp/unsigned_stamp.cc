#include "stamp/unsigned_stamp.h"

#include <string>

#include "stamp/tag_text.h"

namespace stamp {
namespace {

// The tag that `escaped` stands for, or nothing when a "%" in it is not
// doubled.
bool unescape(std::string_view escaped, std::string& tag) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    tag += escaped[i];
    if (escaped[i] != '%') continue;
    if (i + 1 == escaped.size() || escaped[i + 1] != '%') return false;
    ++i;
  }
  return true;
}

}  // namespace

std::size_t find_earlier_stamp(std::string_view end_bytes) {
  const std::size_t marker = end_bytes.rfind(kStampMarker);
  if (marker == std::string_view::npos) return marker;
  // A stamp is the marker and an escaped tag, up to the end: anything else
  // after the marker was added since, and stays.
  std::string tag;
  if (!unescape(end_bytes.substr(marker + kStampMarker.size()), tag) || !tag_fault(tag).empty())
    return std::string_view::npos;
  return marker;
}

}  // namespace stamp
