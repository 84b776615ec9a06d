/*
 * Checks how LineBuffer groups text into writes and translates "\n" into the given line end. Text
 * goes through append and a final flush, and each write lands as one element of a shared list.
 */
#include "frame/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> writes;
void record(std::string_view bytes) { writes.emplace_back(bytes); }

template <std::size_t Size>
std::vector<std::string> written(std::string_view line_end, std::initializer_list<std::string_view> parts) {
  // The list outlives a call, so earlier writes must be dropped first.
  writes.clear();
  frame::LineBuffer<Size> buffer(line_end, record);
  for (const std::string_view part : parts) buffer.append(part);
  buffer.flush();
  return writes;
}

using Writes = std::vector<std::string>;

TEST(LineBuffer, PartsThatFitGoOutInOneWrite) {
  EXPECT_EQ(written<64>("\r\n", {"Error: ", "two\nlines", "\n"}), (Writes{"Error: two\r\nlines\r\n"}));
  EXPECT_EQ(written<64>("\n", {"Error: ", "", "\n"}), (Writes{"Error: \n"}));
  EXPECT_EQ(written<9>("\r\n", {"Error: ", "\n"}), (Writes{"Error: \r\n"}));  // exactly full
  EXPECT_EQ(written<64>("\r\n", {"", ""}), Writes{});
}

TEST(LineBuffer, LongerTextGoesOutInFullBuffersAndNeverSplitsALineEnd) {
  EXPECT_EQ(written<4>("\r\n", {"abcdefghij"}), (Writes{"abcd", "efgh", "ij"}));
  // "abc" plus a two-byte line end would need 5 bytes, so "abc" goes out alone. Two line ends then
  // fill the 4 bytes, and the third waits for the flush.
  EXPECT_EQ(written<4>("\r\n", {"abc\n", "\n\n"}), (Writes{"abc", "\r\n\r\n", "\r\n"}));
  EXPECT_EQ(written<2>("\r\n", {"\n", "a\n"}), (Writes{"\r\n", "a", "\r\n"}));
  EXPECT_EQ(written<3>("\n", {"ab\nc\nde"}), (Writes{"ab\n", "c\nd", "e"}));
}

}  // namespace
