#pragma once

// What a rendering must give, worked out without the renderer's own code.

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

// The tag with each "%%" made "%": the bytes of a complete rendering.
inline std::string collapse_escapes(std::string_view tag) {
  std::string out;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    out += tag[i];
    if (tag[i] == '%' && i + 1 < tag.size() && tag[i + 1] == '%') ++i;
  }
  return out;
}

// The messages with which a rendering can fail.
inline bool is_rendering_message(std::string_view m) {
  return m == "std.format" || m == "std.format invalid specifier" || m == "std.format too few arguments" ||
         m == "std.format int overflow" || m == "4invalid UTF-8 sequence";
}

}  // namespace fuzz
