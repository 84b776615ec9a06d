// What every source and sink has, whatever the platform.

#include "stamp/files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/process.h"
#include "stamp/refusal.h"

namespace stamp {

void fail(std::string_view what, std::string_view name) {
  throw frame::Error(std::string(what) + " " + quoted(name));
}

std::string read_string(Source& source, std::uint64_t offset, std::size_t size) {
  // Allocated in full before the read, so `size` should already be checked against the source.
  std::string bytes(size, '\0');
  source.read_at(offset, bytes.data(), size);
  return bytes;
}

void write_standard_output(std::string_view text) {
  if (!frame::write_standard_output(text)) fail("Cannot write file", "-");
}

void Sink::copy(Source& source, std::uint64_t offset, std::uint64_t size) {
  // At most 1 MiB is held at a time: 2.5 MiB go as pieces of 1, 1 and 0.5 MiB. A size of 0 gives
  // an empty buffer, and the loop does not run.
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
