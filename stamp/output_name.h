#pragma once

// The NAMEs of a tag list, which go into file names: each must stay one plain
// name in the folder the pattern means, on Linux and on Windows alike.
//
//   a NAME is refused when it                  because
//   is empty or longer than 100 bytes          no file to tell apart / too long a path
//   is not UTF-8                               no name on either system
//   holds a byte of ASCII other than letters,  a separator, a control character,
//     digits and - _ . +                       or one Windows refuses (< > : " | ? *)
//   holds a character beyond ASCII that is a  it would hide what the name is
//     control, a space or not shown (see
//     kHidden: C1, U+200B, U+202E, U+FEFF...)
//   begins or ends with ".", or holds ".."     the folder above, a hidden file, or
//                                              a dot Windows drops
//   is CON, PRN, AUX, NUL, COM0-9 or LPT0-9    a device on Windows, even with an
//     (also ¹²³), in any case, alone or        extension
//     before a "."
//
// Two NAMEs are the same file where they are equal once their case is folded,
// as Windows and macOS compare names: folded_name gives the key.

#include <string>
#include <string_view>

namespace stamp {

/// What is wrong with `name` as a NAME, or nothing.
std::string_view name_fault(std::string_view name);

/// `name`, of no fault, with its letters in one case: ASCII, Latin-1, Latin
/// Extended-A, Greek and Cyrillic; other characters as they are.
std::string folded_name(std::string_view name);

/// `pattern` with each "{name}" in it replaced by `name`.
std::string output_name(std::string_view pattern, std::string_view name);

}  // namespace stamp
