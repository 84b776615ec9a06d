#pragma once

#include <string_view>

namespace install {

/// Where rendered text goes: the tag file's stream, or a recorder in tests.
class TextWriter {
 public:
  /// Appends `bytes`; a write of zero bytes does nothing. May raise.
  virtual void write_text(std::string_view bytes) = 0;

 protected:
  ~TextWriter() = default;
};

}  // namespace install
