// Arbitrary tag bytes through the rendering. On success the bytes handed over
// are the tag with each "%%" made "%", then CR LF; on failure they are a
// prefix of that without the line end, and the message is one of five.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/error.h"
#include "tag/tag_line.h"
#include "rendering_rules.h"

namespace {

struct Recorder {
  std::string bytes;
  bool line_end = false;
  void write_text(std::string_view text) {
    if (text.empty()) line_end = true;  // only the line write hands over nothing
    bytes += text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tag(reinterpret_cast<const char*>(data), size);
  const std::string expected = fuzz::collapse_escapes(tag);
  Recorder out;
  try {
    tag::write_formatted_line(out, tag);
  } catch (const frame::Error& e) {
    if (!fuzz::is_rendering_message(e.message()) || out.line_end ||
        expected.compare(0, out.bytes.size(), out.bytes) != 0 || out.bytes.size() > expected.size())
      std::abort();
    return 0;
  }
  if (out.bytes != expected + "\r\n") std::abort();
  return 0;
}
