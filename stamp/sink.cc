/*
 * Copies a range of a source through the sink's own write, a buffer at a time.
 */
#include <algorithm>
#include <vector>

#include "stamp/files.h"

namespace stamp {

void Sink::copy(Source& source, std::uint64_t offset, std::uint64_t size) {
  // At most 1 MiB: a range of 2.5 MiB goes as 1, 1 and 0.5.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
  while (size != 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    source.read_at(offset, buffer.data(), piece);
    write(buffer.data(), piece);
    offset += piece;
    size -= piece;
  }
}

}  // namespace stamp
