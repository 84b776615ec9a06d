#pragma once

#include <string>
#include <string_view>

#include "frame/error.h"

namespace stamp {

/// Raises the failure for content that cannot be stamped: a fixed text that
/// says what the content is, then what is wrong with it.
class Refusal {
 public:
  explicit Refusal(std::string prefix) : prefix_(std::move(prefix)) {}

  [[noreturn]] void operator()(std::string_view reason) const { throw frame::Error(prefix_ + std::string(reason)); }

 private:
  std::string prefix_;
};

/// "'" + name + "'": how every message shows a file's name.
inline std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace stamp
