#pragma once

// What the program prints on standard output: the usage text, --length's
// size, --show's line.

#include <string_view>

namespace stamp {

/// Prints `text`, lines for the user, on standard output, each line feed as
/// the platform's line end (as the error lines end), in one write. Raises "Cannot
/// write file '-'" (frame::write_standard_output only says whether it could).
void print(std::string_view text);

}  // namespace stamp
