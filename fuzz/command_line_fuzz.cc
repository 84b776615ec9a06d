// The command-line splitter. The first byte picks a mode:
// - even: the rest is a raw command line, which must split without harm;
// - odd: the rest is an argument list (arguments separated by 0x00), quoted
//   by the standard rules for Windows command lines; splitting the line gives
//   the list back. Leading bytes 1 to 32 of argument 1 are passed over by the
//   splitter on purpose, and are left out of the comparison.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frame/command_line.h"

namespace {

constexpr std::string_view kPath = "C:\\prog.exe";

// Quoting as the Windows runtime expects it: only arguments that are empty
// or hold a blank, tab, line end or quote are quoted; backslashes are doubled
// only before a quote or the closing quote.
std::string quote(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

std::vector<std::string> split(std::string_view line) {
  frame::ArgumentList list = frame::split_command_line(line, kPath, frame::LeadByteSet());
  std::vector<std::string> args;
  for (int i = 0; i < list.count(); ++i) args.emplace_back(list.entries()[i]);
  if (list.entries()[list.count()] != nullptr) std::abort();
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    frame::LeadByteSet lead = *frame::built_in_lead_bytes(932);
    const std::vector<std::string> args = split(rest);
    if (args.empty() || args[0] != kPath) std::abort();
    frame::split_command_line(rest, kPath, lead);
    return 0;
  }

  std::vector<std::string> expected{std::string(kPath)};
  std::string line = "prog.exe";
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '\0') continue;
    std::string arg(rest.substr(start, i - start));
    start = i + 1;
    line += ' ';
    line += quote(arg);
    expected.push_back(std::move(arg));
  }
  // The bytes 1 to 32 after the program token are passed over, whichever
  // unquoted arguments they belong to.
  while (expected.size() > 1 && quote(expected[1]) == expected[1]) {
    std::string& first = expected[1];
    std::size_t kept = 0;
    while (kept < first.size() && first[kept] >= 1 && first[kept] <= 32) ++kept;
    first.erase(0, kept);
    if (!first.empty()) break;
    expected.erase(expected.begin() + 1);
  }
  if (split(line) != expected) std::abort();
  return 0;
}
