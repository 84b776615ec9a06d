#include "stamp/tag_list.h"

#include <algorithm>

#include "frame/error.h"
#include "frame/utf8.h"
#include "stamp/output_name.h"
#include "stamp/refusal.h"

namespace stamp {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

[[noreturn]] void refuse(std::string_view list, const ListedTag& entry, std::string_view reason) {
  throw frame::Error(frame::ErrorKind::refused, line_prefix(list, entry) + std::string(reason));
}

}  // namespace

std::string line_prefix(std::string_view list, const ListedTag& entry) {
  std::string prefix = quoted(list) + " line " + std::to_string(entry.line);
  // A NAME that is not UTF-8 would not be text in the message.
  if (!entry.name.empty() && frame::utf8::is_well_formed(entry.name)) prefix += " (" + shown(entry.name) + ")";
  return prefix + ": ";
}

std::vector<ListedTag> read_tag_list(std::string_view bytes, std::string_view list) {
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  std::vector<ListedTag> entries;
  std::vector<std::string> folded;  // the entries' NAMEs, their case folded
  for (std::size_t number = 1; !bytes.empty(); ++number) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (number > kMostListLines)
      throw frame::Error(frame::ErrorKind::refused,
                         quoted(list) + " has more than " + std::to_string(kMostListLines) + " lines");

    ListedTag entry{number, {}, {}};
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) refuse(list, entry, "no TAB between NAME and TAG");
    entry.name = line.substr(0, tab);
    entry.tag = line.substr(tab + 1);
    if (const std::string_view fault = name_fault(entry.name); !fault.empty()) refuse(list, entry, fault);
    // A plain search: a list is short, and even 10,000 lines take little.
    std::string key = folded_name(entry.name);
    const auto same = std::find(folded.begin(), folded.end(), key);
    if (same != folded.end())
      refuse(list, entry, "the name is that of line " + std::to_string(entries[same - folded.begin()].line));
    folded.push_back(std::move(key));
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) throw frame::Error(frame::ErrorKind::refused, quoted(list) + " lists no tag");
  return entries;
}

}  // namespace stamp
