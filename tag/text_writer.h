#pragma once

#include <concepts>
#include <string_view>

namespace tag {

/// Where rendered text goes: the tag file's stream, or a recorder in tests.
/// write_text(bytes) appends the bytes (a write of none does nothing) and may
/// raise.
template <class W>
concept TextWriter = requires(W& writer, std::string_view bytes) {
  writer.write_text(bytes);
};

}  // namespace tag
