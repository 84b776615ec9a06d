#pragma once

#include <string>
#include <string_view>

namespace frame {

/// A failure raised anywhere below the program frame. It carries one message
/// text, which is all that reaches the user; the frame is the only place that
/// catches it.
class Error {
 public:
  explicit Error(std::string_view message) : message_(message) {}
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// The message text, with its explicit length (it may hold any byte).
  std::string_view message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace frame
