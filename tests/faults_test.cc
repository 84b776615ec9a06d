/*
 * Takes exception codes through fault_from_exception_code and fault_message in one go, so a slip
 * in either mapping shows. Codes without a text of their own, such as 0x80000003, give "Win32
 * Exception".
 */
#include "frame/faults.h"

#include <gtest/gtest.h>

namespace {

TEST(Faults, ExceptionCodesMapToTheirTexts) {
  struct Case {
    std::uint32_t code;
    std::string_view message;
  };
  const Case cases[] = {
      {0xC0000005, "Access Violation"}, {0xC0000094, "Integer Divide by Zero"}, {0xC000008E, "Float Divide by Zero"},
      {0xC00000FD, "Stack Overflow"},   {0xC0000095, "Win32 Exception"},        {0xE0001234, "Win32 Exception"},
      {0x80000003, "Win32 Exception"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame::fault_message(frame::fault_from_exception_code(c.code)), c.message) << std::hex << c.code;
}

}  // namespace
