#pragma once

#include <string_view>

#include "install/text_writer.h"

namespace install {

/// Renders `format` as a format text with no values, one write per character,
/// then writes CR LF. "%%" renders as "%"; any other "%" opens a directive,
/// which always fails for want of a value. Raises Error with a
/// "std.format..." message for a directive and utf8::kInvalidSequence for
/// ill-formed UTF-8; on failure no line end is written, and what was written
/// before the failing point stays written.
void write_formatted_line(TextWriter& out, std::string_view format);

}  // namespace install
