#pragma once

// The program's way to the file it stamps: each platform's source file
// defines it.

#include <memory>
#include <string_view>

#include "stamp/files.h"

namespace stamp {

/// Opens the file to stamp, which must be a regular file. Raises "Cannot open
/// file 'NAME'".
std::unique_ptr<Source> open_source(std::string_view name);

}  // namespace stamp
