#pragma once

// What the stamper's Linux files share: failures, whole writes, and the
// kernel's copy of a stretch of the file being stamped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "stamp/files.h"

namespace stamp::posix {

/// Raises "WHAT 'NAME'".
[[noreturn]] void fail(std::string_view what, std::string_view name);

/// Writes all of `bytes`, going on after interruptions; false on a failure.
bool write_all(int fd, const char* bytes, std::size_t size);

/// The descriptor and name of a source that open_source gave.
int descriptor_of(const Source& source);
const std::string& name_of(const Source& source);

/// Copies `size` bytes of `source` from `offset` to `out` at its position.
/// With `keep_holes`, for a regular file written from its start, the
/// source's holes are skipped rather than written as zeros, so a sparse file
/// stays sparse. Raises "Cannot read file" for a source that ends early and
/// "Cannot write file 'OUT_NAME'".
void copy(Source& source, std::uint64_t offset, std::uint64_t size, int out, std::string_view out_name,
          bool keep_holes);

}  // namespace stamp::posix
