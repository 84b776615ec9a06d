#pragma once

#include <cstddef>

namespace frame {

/// Writes all of `bytes` through `write_some(bytes, size)`, which writes a
/// first part of them and gives its size, or 0 or less on a failure; false
/// on a failure. The one loop of every whole write, whatever the handle.
template <class WriteSome>
bool write_all(const char* bytes, std::size_t size, WriteSome write_some) {
  while (size != 0) {
    const auto n = write_some(bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace frame
