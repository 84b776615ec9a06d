#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace frame {

/// Gathers text in a fixed array, with each line feed put as the platform's
/// line end, and hands it on in as few pieces as the array allows: `write`
/// gets the array whenever the next byte would overflow it, and the rest at
/// flush(). So a text that fits reaches `write` in one call, and a line end
/// is never cut in two. Allocates nothing: it lives on the caller's stack,
/// in a fault handler too.
template <std::size_t Size>
class LineBuffer {
  static_assert(Size >= 2, "room for a whole line end");

 public:
  using Write = void (*)(std::string_view);

  LineBuffer(std::string_view line_end, Write write) : line_end_(line_end), write_(write) {}
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  void append(std::string_view text) {
    for (const char& byte : text) put(byte == '\n' ? line_end_ : std::string_view(&byte, 1));
  }

  void flush() {
    if (used_ > 0) write_({bytes_.data(), used_});
    used_ = 0;
  }

 private:
  void put(std::string_view piece) {
    if (used_ + piece.size() > Size) flush();
    for (const char byte : piece) bytes_[used_++] = byte;
  }

  std::string_view line_end_;
  Write write_;
  std::array<char, Size> bytes_;
  std::size_t used_ = 0;
};

}  // namespace frame
