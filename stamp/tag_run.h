#pragma once

// prodtag-stamp --tags LIST -o PATTERN FILE: FILE stamped with each tag of
// LIST (see tag_list.h) into PATTERN, its "{name}" the line's NAME. FILE is
// prepared once and every line planned, and its output looked at, before the
// first output is written, so that a line refused writes nothing; each
// output is then written as -o writes one. A failure while writing leaves
// the outputs already written, each whole, and none after it.

#include <string_view>

namespace stamp {

/// Stamps every tag of `list` into its output. Raises frame::Error, naming
/// the line, for the first line refused.
void stamp_tag_list(std::string_view list, std::string_view pattern, std::string_view file);

}  // namespace stamp
