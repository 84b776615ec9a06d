#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/error.h"

namespace stamp {

using frame::ErrorKind;

/// Raises the failure for content that cannot be stamped: a fixed text that
/// says what the content is, then what is wrong with it.
class Refusal {
 public:
  explicit Refusal(std::string prefix) : prefix_(std::move(prefix)) {}

  [[noreturn]] void operator()(std::string_view reason) const {
    throw frame::Error(ErrorKind::refused, prefix_ + std::string(reason));
  }

 private:
  std::string prefix_;
};

/// Text for a message, a tag or a name, with each control character as \xNN,
/// so that the message stays one line.
inline std::string shown(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      out.append("\\x").append(1, kDigits[b >> 4]).append(1, kDigits[b & 0xF]);
    else
      out += c;
  }
  return out;
}

/// "'" + name + "'": how every message shows a file's name, its control
/// bytes shown so that a name with a line feed keeps the error line one line.
inline std::string quoted(std::string_view name) { return "'" + shown(name) + "'"; }

// The failures said in more than one place, each in one.

/// "WHAT 'NAME'", a failure of `kind`: what fail() raises.
inline frame::Error file_failure(ErrorKind kind, std::string_view what, std::string_view name) {
  return frame::Error(kind, std::string(what) + " " + quoted(name));
}

/// The file being stamped changed while its bytes were taken: what was
/// read of it may be of either version.
inline frame::Error written_while_stamped(std::string_view name) {
  return frame::Error(ErrorKind::read, quoted(name) + " was written while it was being stamped");
}

/// A range that begins past the end of a stamped file of `size` bytes.
inline frame::Error outside_stamped_file(std::uint64_t size) {
  return frame::Error(ErrorKind::out_of_range,
                        "the range is outside the stamped file (" + std::to_string(size) + " bytes)");
}

}  // namespace stamp
