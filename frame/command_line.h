#pragma once

#include <bitset>
#include <optional>
#include <string_view>
#include <vector>

namespace frame {

/// For each byte value, whether it opens a two-byte character of the ANSI
/// code page.
using LeadByteSet = std::bitset<256>;

/// The code page number of UTF-8.
inline constexpr unsigned kUtf8CodePage = 65001;

/// The lead bytes of the code pages whose ranges are built in (932, 936, 949,
/// 950, 1361, and UTF-8, which has none); nullopt for any other code page,
/// whose ranges the system tells.
std::optional<LeadByteSet> built_in_lead_bytes(unsigned code_page);

/// The argument list of a process: count, then that many zero-terminated
/// strings and a null entry, all in one block that lives as long as the list.
class ArgumentList {
 public:
  int count() const { return static_cast<int>(entries_.size()) - 1; }
  char** entries() { return entries_.data(); }

 private:
  friend ArgumentList split_command_line(std::string_view, std::string_view, const LeadByteSet&);
  std::vector<char> block_;
  std::vector<char*> entries_;
};

/// The program's path as GetModuleFileNameA or GetModuleFileNameW left it in
/// a buffer: `length` characters, or those before the first zero among them.
/// Windows Vista and later cut a path too long for the buffer, end it with a
/// zero and report the buffer's whole size.
template <typename Char>
std::basic_string_view<Char> reported_module_path(const Char* buffer, std::size_t length) {
  const std::basic_string_view<Char> path(buffer, length);
  return path.substr(0, path.find(Char{}));
}

/// Splits a Windows command line. The program token is passed over and
/// argument 0 is `program_path`; then blanks and tabs separate arguments,
/// double quotes group them, and backslashes escape a double quote only in
/// front of one (2n backslashes give n and open or close quoting, 2n + 1 give n
/// and a literal quote). A lead byte takes the byte after it along unexamined.
ArgumentList split_command_line(std::string_view command_line, std::string_view program_path,
                                const LeadByteSet& lead_bytes);

}  // namespace frame
