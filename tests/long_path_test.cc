#include "frame/long_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A folder name that makes any path below it too long.
const std::string kDeep = "C:\\work\\" + std::string(300, 'd');

TEST(LongPath, OnlyFullPathsOfMaxPathOrMoreChange) {
  struct Case {
    std::string name, full, expected;
  };
  const std::string at_limit = "C:\\" + std::string(frame::kMaxPath - 3, 'x');  // 260 characters
  const std::string below = at_limit.substr(0, at_limit.size() - 1);
  const Case cases[] = {
      // Short paths are handed on as they were written.
      {"tag.txt", "C:\\work\\tag.txt", "tag.txt"},
      {"C:/work/../tag.txt", "C:\\tag.txt", "C:/work/../tag.txt"},
      {below, below, below},
      {at_limit, at_limit, "\\\\?\\" + at_limit},
      // Long ones become the \\?\ form of their full path.
      {kDeep + "\\tag.txt", kDeep + "\\tag.txt", "\\\\?\\" + kDeep + "\\tag.txt"},
      {"c" + kDeep.substr(1), "c" + kDeep.substr(1), "\\\\?\\c" + kDeep.substr(1)},
      {"tag.txt", kDeep + "\\tag.txt", "\\\\?\\" + kDeep + "\\tag.txt"},                 // relative, deep folder
      {"..\\x\\" + kDeep.substr(8), "C:\\x\\" + kDeep.substr(8), "\\\\?\\C:\\x\\" + kDeep.substr(8)},
      {"C:/work/" + kDeep.substr(8) + "/./a/../t.txt", kDeep + "\\t.txt", "\\\\?\\" + kDeep + "\\t.txt"},
      {"\\\\srv\\share\\" + kDeep.substr(8), "\\\\srv\\share\\" + kDeep.substr(8),
       "\\\\?\\UNC\\srv\\share\\" + kDeep.substr(8)},
      {"//srv/share/" + kDeep.substr(8), "\\\\srv\\share\\" + kDeep.substr(8),
       "\\\\?\\UNC\\srv\\share\\" + kDeep.substr(8)},
      // Names the system takes literally, and devices, stay as they are.
      {"\\\\?\\" + kDeep, "\\\\?\\" + kDeep, "\\\\?\\" + kDeep},
      {"\\\\?\\UNC\\srv\\share\\" + kDeep.substr(8), "\\\\?\\UNC\\srv\\share\\" + kDeep.substr(8),
       "\\\\?\\UNC\\srv\\share\\" + kDeep.substr(8)},
      {"\\??\\" + kDeep, "C:\\??\\" + kDeep, "\\??\\" + kDeep},
      {"\\\\.\\pipe\\" + kDeep.substr(8), "\\\\.\\pipe\\" + kDeep.substr(8), "\\\\.\\pipe\\" + kDeep.substr(8)},
      {kDeep + "\\nul", "\\\\.\\nul", kDeep + "\\nul"},
      {"COM1", "\\\\.\\COM1", "COM1"},
      // The system could not make it absolute: the call will say why.
      {kDeep, "", kDeep},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame::long_path_form(wide(c.name), wide(c.full)), wide(c.expected)) << c.name.substr(0, 40);
}

}  // namespace
