// The rendering of a format with an empty value list, as a state machine:
//
//   state      input                      outcome
//   text       end                        done, CR LF written
//   text       "%"                        flags
//   text       other byte                 the character is written
//   flags      "-" "+" " " "#" "0"        flags
//   flags      "%", no flag seen          "%" is written; text
//   flags      "*"                        "std.format too few arguments"
//   flags      "1"-"9"                    width
//   width      "0"-"9"                    width ("std.format int overflow"
//                                         once the value passes 2^31 - 1)
//   flags,     "."                        precision start
//   width
//   precision  "*"                        "std.format too few arguments"
//   start
//   precision  "0"-"9"                    precision (same overflow rule)
//   start
//   any of     the tag ends               "std.format invalid specifier"
//   them
//   any of     any other byte             "std.format": a complete directive
//   them                                  with no value for it

#include "tag/tag_line.h"

#include <cstddef>
#include <cstdint>

#include "frame/error.h"

namespace tag {
namespace {

constexpr std::string_view kInvalidSpecifier = "std.format invalid specifier";
constexpr std::string_view kTooFewArguments = "std.format too few arguments";
constexpr std::string_view kIntOverflow = "std.format int overflow";
constexpr std::string_view kNoValue = "std.format";
constexpr std::int64_t kIntMax = 2147483647;

[[noreturn]] void refuse(std::string_view message) { throw frame::Error(frame::ErrorKind::refused, message); }

bool is_flag(char b) { return b == '-' || b == '+' || b == ' ' || b == '#' || b == '0'; }
bool is_digit(char b) { return b >= '0' && b <= '9'; }

// Reads the bytes of one directive, raw: they are never decoded as UTF-8.
class DirectiveReader {
 public:
  DirectiveReader(std::string_view format, std::size_t& pos) : format_(format), pos_(pos) {}

  char next() {
    if (pos_ == format_.size()) refuse(kInvalidSpecifier);
    return format_[pos_++];
  }

  // Reads a width or precision that starts with `digit` and returns the byte
  // that ended it. The value is checked before the next byte is read.
  char skip_number(char digit) {
    std::int64_t value = 0;
    for (char b = digit;;) {
      value = value * 10 + (b - '0');
      if (value > kIntMax) refuse(kIntOverflow);
      b = next();
      if (!is_digit(b)) return b;
    }
  }

 private:
  std::string_view format_;
  std::size_t& pos_;
};

struct LineRecorder {
  std::string line;
  void write_text(std::string_view bytes) { line += bytes; }
};

}  // namespace

std::string tag_line(std::string_view format) {
  LineRecorder rendered;
  write_formatted_line(rendered, format);
  return std::move(rendered.line);
}

void parse_directive(std::string_view format, std::size_t& pos) {
  DirectiveReader in(format, pos);
  bool flag_seen = false;
  char b = in.next();
  for (; is_flag(b); b = in.next()) flag_seen = true;
  if (b == '%' && !flag_seen) return;  // the percent escape
  if (b == '*') refuse(kTooFewArguments);
  if (b >= '1' && b <= '9') b = in.skip_number(b);
  if (b == '.') {
    b = in.next();
    if (b == '*') refuse(kTooFewArguments);
    if (is_digit(b)) b = in.skip_number(b);
  }
  refuse(kNoValue);  // b is the conversion character, and there is no value for it
}

}  // namespace tag
