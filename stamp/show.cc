#include "stamp/show.h"

#include <algorithm>
#include <optional>

#include "frame/error.h"
#include "install/marker.h"
#include "install/tag_line.h"
#include "stamp/cursor.h"
#include "stamp/pe.h"
#include "stamp/plan.h"
#include "stamp/tag_text.h"
#include "stamp/unsigned_stamp.h"

namespace stamp {
namespace {

// Control characters as \xNN, so that the line stays one line.
std::string shown(std::string_view tag) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : tag) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      out.append("\\x").append(1, kDigits[b >> 4]).append(1, kDigits[b & 0xF]);
    else
      out += c;
  }
  return out;
}

struct LineRecorder {
  std::string line;
  void write_text(std::string_view bytes) { line += bytes; }
};

// What prodtag reads from the file's last 100 bytes: the rendered line, or
// the bytes as they stand where it would fail to render them.
std::optional<std::string> reader_tag(Source& source) {
  using install::kWindowSize;
  if (source.size() < kWindowSize) return std::nullopt;
  install::TagWindow window;
  source.read_at(source.size() - kWindowSize, window.data(), kWindowSize);
  const int marker = install::find_last_marker(window);
  if (marker < 0) return std::nullopt;
  const std::string_view text(window.data() + marker, kWindowSize - marker);
  LineRecorder rendered;
  try {
    install::write_formatted_line(rendered, text);
  } catch (const frame::Error&) {
    return std::string(text);
  }
  return rendered.line.substr(0, rendered.line.size() - 2);
}

std::string appended_or_none(Source& source) {
  const auto tag = reader_tag(source);
  return tag ? "appended: " + shown(*tag) : "none";
}

// The tag in the signature's tag attribute: SEQUENCE { type, SET { OCTET
// STRING { filler, tag } } }.
std::string attribute_tag(const PreparedFile& file) {
  const auto span = file.signature.tag;
  const Refusal unsupported("Unsupported signature in " + quoted(file.name) + ": ");
  const std::string_view bytes = file.signature_bytes().substr(span.begin, span.end - span.begin);
  const Cursor in(bytes, unsupported);
  Cursor fields = in.content(Cursor(in).element());
  fields.element();
  const Cursor values = fields.content(fields.element());
  Cursor value = values.content(Cursor(values).element());
  std::string_view text = value.span(value.left(), "");
  text.remove_prefix(std::min(text.size(), text.find_first_not_of('\0')));
  std::string tag;
  return unescape(text, tag) ? tag : std::string(text);
}

std::string signed_tag(Source& source, const PreparedFile& file) {
  using authenticode::EarlierTag;
  const EarlierTag where = file.signature.earlier_tag;
  if (where == EarlierTag::none) return appended_or_none(source);
  const std::string tag = shown(attribute_tag(file));
  if (where == EarlierTag::at_end && file.entry_ends_table()) return "signature: " + tag;
  return "signature, not last (stamp again): " + tag;
}

}  // namespace

std::string show_tag(Source& source, std::string_view name) {
  const std::string first_bytes =
      read_string(source, 0, static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 2)));
  std::uint64_t content_end = 0;
  if (pe::looks_like_pe(first_bytes)) {
    const pe::Layout layout = pe::read_layout(source, Refusal("Damaged PE file " + quoted(name) + ": "));
    // Bytes after the signature were added by other means.
    if (layout.is_signed() && layout.table_end() < source.size()) return appended_or_none(source);
    if (layout.is_signed()) return signed_tag(source, prepare_stamp(source, name));
    content_end = layout.content_end;
  }
  const std::uint64_t size = source.size();
  const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(size, kStampReach));
  const std::string end = read_string(source, size - reach, reach);
  const std::size_t stamp = find_earlier_stamp(end, size, content_end);
  if (stamp == std::string::npos) return appended_or_none(source);
  std::string tag;
  unescape(std::string_view(end).substr(stamp + kStampMarker.size()), tag);
  return "stamp: " + shown(tag);
}

}  // namespace stamp
