#pragma once

// What the program prints on standard output: the usage text, --length's
// size, --show's line.

#include <string_view>

namespace stamp {

/// Writes `text` to standard output. Raises "Cannot write file '-'".
void write_standard_output(std::string_view text);

}  // namespace stamp
