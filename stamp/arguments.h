#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/arg_vector.h"

namespace stamp {

/// The usage line: what a command line that is not one raises, and the first
/// line of the help.
inline constexpr std::string_view kUsage = "usage: prodtag-stamp [-o OUTPUT] FILE TAG";

/// The usage line of the --range form: what a malformed range raises.
inline constexpr std::string_view kRangeUsage = "usage: prodtag-stamp --range FIRST-LAST -o OUTPUT FILE TAG";

/// The help's other forms, below the usage line.
inline constexpr std::string_view kOtherForms =
    "       prodtag-stamp --range FIRST-LAST -o OUTPUT FILE TAG\n"
    "       prodtag-stamp --tags LIST -o PATTERN FILE\n"
    "       prodtag-stamp [-o OUTPUT] --remove FILE\n"
    "       prodtag-stamp --length FILE TAG\n"
    "       prodtag-stamp --show [--json] FILE\n"
    "       prodtag-stamp --expect [--json] FILE TAG\n"
    "       prodtag-stamp --version\n";

enum class Action { stamp, length, show, expect, version, help, tags, remove };

/// Byte positions of the stamped file, both included; no last is its end.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

struct Arguments {
  Action action = Action::stamp;
  std::string_view file;
  std::string_view tag;
  std::optional<std::string_view> output;  // "-" is standard output
  std::optional<ByteRange> range;
  std::string_view tag_list;  // of --tags
  bool json = false;          // --show and --expect: the answer as one JSON object
};

/// Reads [-o OUTPUT [--range FIRST-LAST]] FILE TAG, --tags LIST -o PATTERN
/// FILE, [-o OUTPUT] --remove FILE, --length FILE TAG, --show [--json] FILE,
/// --expect [--json] FILE TAG, --version, or -h / --help; "--" ends the
/// options. LIST is the next argument or follows "--tags=". OUTPUT is
/// attached to -o (-oOUTPUT) or the next argument, whatever it looks like, and
/// the range is the next argument or follows "--range="; a lone "-" is an
/// operand. Raises the usage line for anything else: a second -o or --range,
/// a range without -o, one that is not decimal FIRST-LAST or FIRST- with LAST
/// not before FIRST, an option the action does not take, an unknown option
/// anywhere; more operands than the action takes raise "too many arguments",
/// a word on quoting and the usage line. A range that is missing, malformed, a second one or without -o
/// raises the usage line of the --range form instead.
Arguments parse_arguments(frame::ArgVector args);

}  // namespace stamp
