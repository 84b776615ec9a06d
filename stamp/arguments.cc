#include "stamp/arguments.h"

#include <limits>
#include <string>
#include <vector>

#include "frame/error.h"

namespace stamp {
namespace {

[[noreturn]] void usage() { throw frame::Error(frame::ErrorKind::usage, kUsage); }
[[noreturn]] void range_usage() { throw frame::Error(frame::ErrorKind::usage, kRangeUsage); }

// cmd knows only double quotes: a tag quoted as a POSIX shell quotes it
// arrives there as several words.
constexpr std::string_view kTooMany =
    "too many arguments (put an argument that holds blanks in double quotes: \"PROD campaign 42\")";

[[noreturn]] void too_many() {
  throw frame::Error(frame::ErrorKind::usage, std::string(kTooMany).append("; ").append(kUsage));
}

// An action's operands: too many is said as such, too few is the usage line.
void expect_operands(std::size_t operands, std::size_t wanted) {
  if (operands > wanted) too_many();
  if (operands < wanted) usage();
}

// Decimal digits, at least one; a number past 64 bits is taken as the
// largest, which lies outside any file.
std::uint64_t position(std::string_view digits) {
  if (digits.empty()) range_usage();
  std::uint64_t value = 0;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  for (const char c : digits) {
    if (c < '0' || c > '9') range_usage();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kMost - digit) / 10 ? kMost : value * 10 + digit;
  }
  return value;
}

ByteRange byte_range(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) range_usage();
  ByteRange range;
  range.first = position(text.substr(0, dash));
  if (dash + 1 < text.size()) range.last = position(text.substr(dash + 1));
  if (range.last && *range.last < range.first) range_usage();
  return range;
}

// The action a flag names; a second one is not a command line.
void set_action(Arguments& parsed, Action action) {
  // Action::stamp is the starting value and doubles as "no flag yet", so even the same flag twice
  // is refused.
  if (parsed.action != Action::stamp) usage();
  parsed.action = action;
}

// What each action takes: its operands, and whether -o and --range.
void check_shape(const Arguments& parsed, std::size_t operands) {
  switch (parsed.action) {
    case Action::stamp:
      if (parsed.json) usage();
      expect_operands(operands, 2);
      if (parsed.range && !parsed.output) range_usage();
      return;
    case Action::length:
      if (parsed.output || parsed.range || parsed.json) usage();
      expect_operands(operands, 2);
      return;
    case Action::show:
      if (parsed.output || parsed.range) usage();
      expect_operands(operands, 1);
      return;
    case Action::tags:
      if (!parsed.output || parsed.range || parsed.json) usage();
      expect_operands(operands, 1);
      return;
    case Action::remove:
      if (parsed.range || parsed.json) usage();
      expect_operands(operands, 1);
      return;
    case Action::expect:
      if (parsed.output || parsed.range) usage();
      expect_operands(operands, 2);
      return;
    case Action::version:
      if (parsed.output || parsed.range || parsed.json) usage();
      expect_operands(operands, 0);
      return;
    case Action::help: return;
  }
}

}  // namespace

Arguments parse_arguments(frame::ArgVector args) {
  Arguments parsed;
  bool help = false;
  std::vector<std::string_view> operands;
  bool options = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "--length") {
      set_action(parsed, Action::length);
    } else if (arg == "--show") {
      set_action(parsed, Action::show);
    } else if (arg == "--remove") {
      set_action(parsed, Action::remove);
    } else if (arg == "--tags" || arg.starts_with("--tags=")) {
      set_action(parsed, Action::tags);
      if (arg.size() > 6)
        parsed.tag_list = arg.substr(7);
      else if (++i < args.size())
        parsed.tag_list = args[i];
      else
        usage();
    } else if (arg == "--expect") {
      set_action(parsed, Action::expect);
    } else if (arg == "--json" && !parsed.json) {
      parsed.json = true;
    } else if (arg == "--version") {
      set_action(parsed, Action::version);
    } else if (arg == "--range" || arg.starts_with("--range=")) {
      if (parsed.range) range_usage();
      if (arg.size() > 7)
        parsed.range = byte_range(arg.substr(8));
      else if (++i < args.size())
        parsed.range = byte_range(args[i]);
      else
        range_usage();
    } else if (arg.starts_with("-o") && !parsed.output) {
      if (arg.size() > 2)
        parsed.output = arg.substr(2);
      else if (++i < args.size())
        parsed.output = args[i];
      else
        usage();
    } else {
      usage();
    }
  }
  if (help) {
    parsed.action = Action::help;
    return parsed;
  }
  check_shape(parsed, operands.size());
  if (!operands.empty()) parsed.file = operands[0];
  if (operands.size() > 1) parsed.tag = operands[1];
  return parsed;
}

}  // namespace stamp
