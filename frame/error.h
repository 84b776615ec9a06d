#pragma once

#include <string>
#include <string_view>

namespace frame {

/// What kind of failure an Error is: what a front end decides on (a return
/// code, an HTTP status), where the message is for people. Set where the
/// failure is raised.
enum class ErrorKind {
  refused,        // the file, the tag or a name cannot be stamped or read as asked
  usage,          // the command line, or a library call, is not one that can be
  read,           // a file could not be opened or read, or changed while in use
  write,          // a file could not be created, written or replaced
  out_of_range,   // a range that begins past the end of the stamped file
  out_of_memory,  // memory ran out
};

/// A failure raised anywhere below the program frame. It carries its kind
/// and one message text, which is all that reaches the user; the frame is
/// the only place that catches it.
class Error {
 public:
  Error(ErrorKind kind, std::string_view message) : kind_(kind), message_(message) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }

  /// The message text, with its explicit length (it may hold any byte).
  std::string_view message() const { return message_; }

 private:
  ErrorKind kind_;
  std::string message_;
};

}  // namespace frame
