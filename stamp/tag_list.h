#pragma once

// A tag list, for --tags: a UTF-8 file of lines NAME<TAB>TAG, whatever the
// console's code page.
//
//   what the list holds                  what is done
//   a BOM (EF BB BF) at its start        skipped, as Notepad writes one
//   LF or CR LF line ends, or none last  the line ends there, its CR dropped
//   an empty line                        skipped
//   a line without a TAB                 refused
//   a NAME that output_name.h refuses    refused
//   a NAME already listed, in any case   refused, naming both lines
//   no line to stamp                     refused
//   more than 10,000 lines               refused
// TAG is the rest of the line after the first TAB, checked when it is
// planned, as a tag on the command line is. A refusal names the list and
// the line's number, from 1, and its NAME where it has one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace stamp {

/// One line of the list to stamp.
struct ListedTag {
  std::size_t line = 0;
  std::string name;
  std::string tag;
};

/// The most lines a list may have.
inline constexpr std::size_t kMostListLines = 10000;

/// Where a line is, for its refusals: "'LIST' line N (NAME): ".
std::string line_prefix(std::string_view list, const ListedTag& entry);

/// Reads the lines of `bytes`, the list named `list`. Raises frame::Error
/// for a list or a line it refuses.
std::vector<ListedTag> read_tag_list(std::string_view bytes, std::string_view list);

}  // namespace stamp
