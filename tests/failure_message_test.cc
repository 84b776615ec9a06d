#include "frame/failure_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "frame/error.h"

namespace {

using frame::ErrorKind;

TEST(FailureMessage, EachKindOfFailureGivesItsText) {
  using namespace std::string_view_literals;
  struct Case {
    std::function<void()> raise;
    std::string_view message;
    ErrorKind kind;
  };
  const Case cases[] = {
      // the whole text, by its length
      {[] { throw frame::Error(ErrorKind::write, "a zero\0inside"sv); }, "a zero\0inside"sv, ErrorKind::write},
      {[] { throw frame::Error(ErrorKind::usage, "its own kind"sv); }, "its own kind", ErrorKind::usage},
      {[] { throw std::bad_alloc(); }, "Out of memory", ErrorKind::out_of_memory},
      // a bad_alloc before a std::exception
      {[] { throw std::bad_array_new_length(); }, "Out of memory", ErrorKind::out_of_memory},
      {[] { throw std::runtime_error("what it says"); }, "what it says", ErrorKind::refused},
      {[] { throw 42; }, "Unknown exception", ErrorKind::refused},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised for " << c.message;
    } catch (...) {
      const frame::Failure failure = frame::current_failure();
      EXPECT_EQ(failure.message, c.message);
      EXPECT_EQ(failure.kind, c.kind) << c.message;
    }
  }
}

}  // namespace
