#include "stamp/tag_text.h"

#include <algorithm>
#include <string>

#include "frame/error.h"
#include "frame/utf8.h"
#include "tag/marker.h"

namespace stamp {
namespace {

// The reader renders the tag up to the end of the file: a line end or any
// other control byte in it would land in the tag file.
bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// The size is said as the reader counts it, so that the author sees by how
// much to shorten the tag; the limit is the same for every file.
std::string too_long(std::size_t size, std::size_t percents) {
  static_assert(tag::kWindowSize == 100, "the message names the reader's window");
  std::string text = "the tag is ";
  text += std::to_string(size);
  text += percents > 0 ? " bytes long with each % doubled" : " bytes long";
  text += "; at most 100 fit, as prodtag reads only a file's last 100 bytes";
  return text;
}

}  // namespace

// The reader renders the tag as a format text, where "%%" stands for "%": a
// stamp holds the tag with each "%" doubled, and is read back by halving them.
std::string escape(std::string_view tag) {
  std::string escaped;
  for (const char c : tag) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

bool unescape(std::string_view escaped, std::string& tag) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    tag += escaped[i];
    if (escaped[i] != '%') continue;
    if (i + 1 == escaped.size() || escaped[i + 1] != '%') return false;
    ++i;
  }
  return true;
}

std::string tag_fault(std::string_view tag) {
  using tag::kMarker;
  if (!tag.starts_with(kMarker)) return "the tag must begin with PROD";
  // The reader starts at the last marker in its window.
  if (tag.find(kMarker, 1) != std::string_view::npos) return "the tag holds PROD a second time";
  if (!frame::utf8::is_well_formed(tag)) return std::string(frame::utf8::kInvalidSequence);
  if (std::any_of(tag.begin(), tag.end(), is_control)) return "the tag holds a control character";
  const auto percents = static_cast<std::size_t>(std::count(tag.begin(), tag.end(), '%'));
  if (tag.size() + percents > tag::kWindowSize) return too_long(tag.size() + percents, percents);
  return {};
}

std::string escaped_tag(std::string_view tag) {
  const std::string fault = tag_fault(tag);
  if (!fault.empty()) throw frame::Error(frame::ErrorKind::refused, fault);
  return escape(tag);
}

}  // namespace stamp
