#include "frame/command_line.h"

#include <utility>

namespace frame {
namespace {

struct Range {
  unsigned char first, last;
};

void add(LeadByteSet& set, std::initializer_list<Range> ranges) {
  for (Range r : ranges)
    for (unsigned b = r.first; b <= r.last; ++b) set.set(b);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The rest of the command line after the program token, which ends at a
// blank or tab outside double quotes, and after the bytes 1 to 32 behind it.
std::string_view argument_text(std::string_view line) {
  std::size_t i = 0;
  for (bool quoted = false; i < line.size() && line[i] != '\0'; ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(line[i])) {
      ++i;
      break;
    }
  }
  while (i < line.size() && line[i] >= 1 && line[i] <= 32) ++i;
  line.remove_prefix(i);
  return line.substr(0, line.find('\0'));
}

// Cuts `text` (zero-terminated) into arguments in place and returns where
// each one starts.
std::vector<char*> split_in_place(char* text, const LeadByteSet& lead_bytes) {
  std::vector<char*> arguments;
  char* in = text;
  char* out = text;
  for (;;) {
    while (is_blank(*in)) ++in;
    if (*in == '\0') return arguments;

    char* const start = out;
    arguments.push_back(start);
    bool quoted = false;
    std::size_t backslashes = 0;
    for (;;) {
      const char c = *in++;
      if (c == '"') {
        out -= backslashes / 2;
        if (backslashes % 2 == 1)
          out[-1] = '"';
        else
          quoted = !quoted;
        backslashes = 0;
      } else if (c == '\0' || (!quoted && is_blank(c))) {
        *out++ = '\0';
        if (c == '\0') return arguments;
        break;
      } else {
        *out++ = c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
        if (lead_bytes.test(static_cast<unsigned char>(c))) {
          const char trail = *in++;
          *out++ = trail;
          if (trail == '\0') return arguments;
        }
      }
    }
  }
}

}  // namespace

std::optional<LeadByteSet> built_in_lead_bytes(unsigned code_page) {
  LeadByteSet set;
  switch (code_page) {
    case 932: add(set, {{0x81, 0x9F}, {0xE0, 0xFC}}); break;
    case 936: add(set, {{0xA1, 0xFE}}); break;
    case 949:
    case 950: add(set, {{0x81, 0xFE}}); break;
    case 1361: add(set, {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}); break;
    // Every byte of a UTF-8 character of two or more bytes is 0x80 or above,
    // so none of them can be taken for a quote, a blank or a backslash.
    case kUtf8CodePage: break;
    default: return std::nullopt;
  }
  return set;
}

ArgumentList split_command_line(std::string_view command_line, std::string_view program_path,
                                const LeadByteSet& lead_bytes) {
  // Whatever the caller wrote as the program name, argument 0 is the full path.
  const std::string_view text = argument_text(command_line);
  ArgumentList list;
  list.block_.reserve(program_path.size() + text.size() + 4);
  list.block_.push_back('"');
  list.block_.insert(list.block_.end(), program_path.begin(), program_path.end());
  list.block_.push_back('"');
  list.block_.push_back(' ');
  list.block_.insert(list.block_.end(), text.begin(), text.end());
  list.block_.push_back('\0');
  list.entries_ = split_in_place(list.block_.data(), lead_bytes);
  list.entries_.push_back(nullptr);
  return list;
}

}  // namespace frame
