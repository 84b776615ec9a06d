// The whole command over the fake file layer: arbitrary input bytes, and one
// platform call failing or coming up short. The command returns 0 or raises
// one of its messages, and the tag file ends up as the rules say.
//   byte 0: the failure (see kinds below); byte 1: its size; the rest: the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_files.h"
#include "frame/error.h"
#include "install/install.h"
#include "rendering_rules.h"

namespace {

enum Failure : std::uint8_t { none, open_input, seek, short_read, open_tag, short_write, kinds };

constexpr std::string_view kOld = "old tag file";

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto failure = static_cast<Failure>(data[0] % kinds);
  const std::size_t amount = data[1];
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);

  test::FakeFiles files;
  files.files["in"] = input;
  files.files["tag"] = std::string(kOld);
  if (failure == open_input) files.refuse_open = "in";
  if (failure == open_tag) files.refuse_open = "tag";
  if (failure == seek) files.refuse_seek = true;
  if (failure == short_read) files.read_limits = {amount % 100, 0};
  if (failure == short_write) files.write_limit = amount % 102;

  std::string message;
  try {
    const std::string_view args[] = {"prodtag", "in", "tag"};
    check(install::run(args, files) == 0);
  } catch (const frame::Error& e) {
    message = e.message();
  }
  const std::string& tag_file = files.files["tag"];

  // What the rules say, worked out here without the command's own code.
  if (failure == open_input) return check(message == "Cannot open or create file 'in'"), 0;
  if (input.size() < 100 || failure == seek) return check(message == "unable to move file pointer"), 0;
  if (failure == short_read) return check(message == "not enough data in stream"), 0;
  const std::string_view window = std::string_view(input).substr(input.size() - 100);
  const std::size_t marker = window.rfind("PROD");
  if (marker == std::string_view::npos) return check(message.empty() && tag_file == kOld), 0;
  if (failure == open_tag) return check(message == "Cannot open or create file 'tag'" && tag_file == kOld), 0;

  const std::string line = fuzz::collapse_escapes(window.substr(marker)) + "\r\n";
  if (fuzz::is_rendering_message(message)) return check(tag_file.empty()), 0;
  if (failure == short_write && amount % 102 < line.size())
    return check(message == "Unable to write to stream" && tag_file == line.substr(0, amount % 102)), 0;
  check(message.empty() && tag_file == line);
  return 0;
}
