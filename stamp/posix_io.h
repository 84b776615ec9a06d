#pragma once

// What the stamper's Linux files share: the sink that writes as it goes,
// and the kernel's copy of a stretch of the file being stamped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "stamp/files.h"

namespace stamp::posix {

/// A sink that writes to `fd` as it goes, closing it at commit when
/// `owned`. Raises "Cannot write file 'NAME'".
std::unique_ptr<Sink> stream(std::string name, int fd, bool owned);

/// Copies `size` bytes of the file `in` from `offset` to `out` at its
/// position. With `keep_holes`, for a regular file written from its start,
/// the source's holes are skipped rather than written as zeros, so a sparse
/// file stays sparse. Raises "Cannot read file" for a source that ends early
/// and "Cannot write file 'OUT_NAME'".
void copy(const PlatformFile& in, std::uint64_t offset, std::uint64_t size, int out, std::string_view out_name,
          bool keep_holes);

}  // namespace stamp::posix
