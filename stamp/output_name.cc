#include "stamp/output_name.h"

#include <cstdint>

#include "frame/error.h"
#include "frame/utf8.h"

namespace stamp {
namespace {

constexpr std::size_t kLongestName = 100;

bool is_plain_ascii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '+';
}

// Characters beyond ASCII that are controls, spaces or not shown, which
// would hide what a name is (a right-to-left override turns its end round).
struct Range {
  char32_t first, last;
};
constexpr Range kHidden[] = {
    {0x80, 0xA0},      // C1 controls, no-break space
    {0xAD, 0xAD},      // soft hyphen
    {0x2000, 0x200F},  // spaces, zero widths, direction marks
    {0x2028, 0x202F},  // line and paragraph separators, embeddings and overrides
    {0x205F, 0x206F},  // a space, invisible operators, isolates
    {0x3000, 0x3000},  // ideographic space
    {0xFEFF, 0xFEFF},  // byte order mark
    {0xFFF9, 0xFFFF},  // interlinear annotation, replacement character, non-characters
};

bool is_allowed(char32_t c) {
  if (c < 0x80) return is_plain_ascii(static_cast<char>(c));
  for (const Range& range : kHidden)
    if (c >= range.first && c <= range.last) return false;
  return true;
}

// The character at `pos` of well-formed UTF-8, `pos` moved past it.
char32_t next_char(std::string_view text, std::size_t& pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return static_cast<char32_t>(text[pos++]);
  return frame::utf8::decode(text, pos);
}

// Windows takes these for devices whatever follows a dot: "nul.txt" is NUL.
bool is_device(std::string_view name) {
  std::string upper(name.substr(0, name.find('.')));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (upper == device) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
         number == "\xC2\xB3";
}

// Lower case to upper case by ranges: from `first` to `last`, every `step`th
// character is the lower case one, `delta` above its upper case.
struct CaseRange {
  char32_t first, last;
  std::uint32_t step, delta;
};
constexpr CaseRange kCaseRanges[] = {
    {U'a', U'z', 1, 32},            // ASCII
    {U'\u00E0', U'\u00F6', 1, 32},  // à to ö
    {U'\u00F8', U'\u00FE', 1, 32},  // ø to þ
    {U'\u0101', U'\u012F', 2, 1},   // Latin Extended-A: capital and small in turn, from Ā ā
    {U'\u0133', U'\u0137', 2, 1},   // from Ĳ ĳ
    {U'\u013A', U'\u0148', 2, 1},   // from Ĺ ĺ
    {U'\u014B', U'\u0177', 2, 1},   // from Ŋ ŋ
    {U'\u017A', U'\u017E', 2, 1},   // from Ź ź
    {U'\u03B1', U'\u03C1', 1, 32},  // Greek α to ρ
    {U'\u03C3', U'\u03C9', 1, 32},  // σ to ω
    {U'\u0430', U'\u044F', 1, 32},  // Cyrillic а to я
    {U'\u0450', U'\u045F', 1, 80},  // ѐ to џ
};

char32_t upper(char32_t c) {
  for (const CaseRange& range : kCaseRanges)
    if (c >= range.first && c <= range.last && (c - range.first) % range.step == 0) return c - range.delta;
  return c;
}

}  // namespace

std::string_view name_fault(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kLongestName) return "the name is longer than 100 bytes";
  if (!frame::utf8::is_well_formed(name)) return "the name is not UTF-8";
  for (std::size_t pos = 0; pos < name.size();)
    if (!is_allowed(next_char(name, pos)))
      return "the name may hold only letters, digits, - _ . + and visible characters beyond ASCII";
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
    return "the name may not begin or end with a dot, nor hold two together";
  if (is_device(name)) return "the name is one that Windows keeps for a device";
  return {};
}

std::string folded_name(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    char bytes[4];
    out.append(bytes, frame::utf8::encode(upper(next_char(name, pos)), bytes));
  }
  return out;
}

std::string output_name(std::string_view pattern, std::string_view name) {
  static constexpr std::string_view kField = "{name}";
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t field = pattern.find(kField, at);
    out.append(pattern.substr(at, field - at));
    if (field == std::string_view::npos) return out;
    out.append(name);
    at = field + kField.size();
  }
}

}  // namespace stamp
