// The stamper over hostile files: any bytes, taken as the file to stamp. It
// stamps or refuses with a message; a stamped file reads back the tag through
// the reader, --expect finds it there, stamping it again gives the same
// bytes, and so does stamping it once its stamp is removed, which leaves no
// stamp to remove (or is refused where the bytes under the stamp end with
// another). --show of any file answers or refuses with a message.
//   byte 0: which tag; the rest: the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/error.h"
#include "memory_files.h"
#include "stamp/show.h"

namespace {

constexpr std::string_view kTags[] = {
    "PROD", "PROD 50% off", "PROD \xc3\xa9 \xe2\x82\xac",
    "PROD xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};

void check(bool condition) {
  if (!condition) std::abort();
}

// What --show and --expect work from, for a file named 'x'.
stamp::Contents contents(std::string_view file) {
  test::MemorySource source(file);
  return stamp::contents_of(stamp::prepare_stamp(source, "x"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view tag = kTags[data[0] % std::size(kTags)];
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const stamp::Contents held = contents(file);
    check(!stamp::shown_line(held).empty() && !stamp::json_object(held, "x", tag).empty());
  } catch (const frame::Error& e) {
    check(!e.message().empty());
  }
  std::string stamped;
  try {
    stamped = test::stamp_file(file, tag).bytes;
  } catch (const frame::Error& e) {
    check(!e.message().empty());
    return 0;
  }
  check(test::read_back(stamped) == std::string(tag) + "\r\n");
  check(stamp::holds_exactly(contents(stamped), tag));
  check(test::stamp_file(stamped, tag).bytes == stamped);
  std::string removed;
  try {
    removed = test::remove_stamp(stamped);
  } catch (const frame::Error& e) {
    // A stamp under the stamp, made by other means: what would be left.
    check(e.message() == "Cannot remove the stamp of 'x': what is left would still end with a stamp");
    return 0;
  }
  check(test::stamp_file(removed, tag).bytes == stamped);
  try {
    test::remove_stamp(removed);
    check(false);
  } catch (const frame::Error& e) {
    check(e.message() == "'x' has no stamp to remove");
  }
  return 0;
}
