// Arbitrary tag bytes through the rendering. On success the bytes handed over
// are the tag with each "%%" made "%", then CR LF; on failure they are a
// prefix of that without the line end, and the message is one of five.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "install/error.h"
#include "install/tag_line.h"

namespace {

struct Recorder final : install::TextWriter {
  std::string bytes;
  bool line_end = false;
  void write_text(std::string_view text) override {
    if (text.empty()) line_end = true;  // only the line write hands over nothing
    bytes += text;
  }
};

std::string collapse_escapes(std::string_view tag) {
  std::string out;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    out += tag[i];
    if (tag[i] == '%' && i + 1 < tag.size() && tag[i + 1] == '%') ++i;
  }
  return out;
}

bool is_message(std::string_view m) {
  return m == "std.format" || m == "std.format invalid specifier" || m == "std.format too few arguments" ||
         m == "std.format int overflow" || m == "4invalid UTF-8 sequence";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tag(reinterpret_cast<const char*>(data), size);
  const std::string expected = collapse_escapes(tag);
  Recorder out;
  try {
    install::write_formatted_line(out, tag);
  } catch (const install::Error& e) {
    if (!is_message(e.message()) || out.line_end || expected.compare(0, out.bytes.size(), out.bytes) != 0 ||
        out.bytes.size() > expected.size())
      std::abort();
    return 0;
  }
  if (out.bytes != expected + "\r\n") std::abort();
  return 0;
}
