/*
 * Throws one exception of each kind and compares the text of frame::failure_message(), which takes
 * no argument and so is called inside the handler, while the exception is still being handled.
 */
#include "frame/failure_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "frame/error.h"

namespace {

TEST(FailureMessage, EachKindOfFailureGivesItsText) {
  using namespace std::string_view_literals;
  struct Case {
    std::function<void()> raise;
    std::string_view message;
  };
  const Case cases[] = {
      {[] { throw frame::Error("a zero\0inside"sv); }, "a zero\0inside"sv},  // the whole text, by its length
      {[] { throw std::bad_alloc(); }, "Out of memory"},
      {[] { throw std::bad_array_new_length(); }, "Out of memory"},  // a bad_alloc before a std::exception
      {[] { throw std::runtime_error("what it says"); }, "what it says"},
      {[] { throw 42; }, "Unknown exception"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      // Reached only when raise() returns normally; it records the failure without throwing, so
      // the handler is not entered.
      ADD_FAILURE() << "nothing raised for " << c.message;
    } catch (...) {
      EXPECT_EQ(frame::failure_message(), c.message);
    }
  }
}

}  // namespace
