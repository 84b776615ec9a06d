#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/utf8.h"
#include "tag/text_writer.h"

namespace tag {

/// Parses the directive that follows a "%" at format[pos - 1]. Returns, with
/// `pos` past it, only for the percent escape "%%"; any other directive fails
/// for want of a value and raises frame::Error with a "std.format..." message.
void parse_directive(std::string_view format, std::size_t& pos);

/// Renders `format` as a format text with no values, one write per character,
/// then writes CR LF. "%%" renders as "%"; any other "%" opens a directive,
/// which always fails. Raises frame::Error with a "std.format..." message for a
/// directive and frame::utf8::kInvalidSequence for ill-formed UTF-8; on failure no
/// line end is written, and what was written before the failing point stays
/// written.
template <TextWriter Writer>
void write_formatted_line(Writer& out, std::string_view format) {
  // Each character is written as it stands in the format: decoding a
  // well-formed sequence and encoding it again would give the same bytes.
  for (std::size_t pos = 0; pos < format.size();) {
    const std::size_t start = pos;
    const auto b = static_cast<unsigned char>(format[pos]);
    if (b == '%') {
      parse_directive(format, ++pos);
      out.write_text("%");
      continue;
    }
    if (b < 0x80)
      ++pos;
    else
      frame::utf8::decode(format, pos);
    out.write_text({format.data() + start, pos - start});
  }
  // The line end is a line write of the empty text: a write of nothing,
  // which the stream takes as a call like any other, then CR LF.
  out.write_text("");
  out.write_text("\r\n");
}

/// The line that write_formatted_line writes for `format`, whole. Raises as
/// it does.
std::string tag_line(std::string_view format);

}  // namespace tag
