/*
 * Runs the whole install command over FakeFiles and checks its message, its file calls and the tag
 * file left behind. A complete run reads the last 100 bytes of the input, finds the last PROD in
 * them and writes the text from there, with CR LF added, to the tag file. That file is opened only
 * once a marker is found, so earlier failures leave an old one as it was.
 */
#include "install/install.h"

#include <gtest/gtest.h>

#include "fake_files.h"
#include "frame/error.h"

namespace {

using Calls = std::vector<std::string>;

// One run of the command with files of its own. Set the contents and failures first, then call it,
// then inspect the results. The message is not cleared between calls, so each run takes a fresh
// object.
struct CommandRun {
  test::FakeFiles files;
  std::string message;  // empty when the command returned 0

  CommandRun& operator()(std::vector<std::string_view> args) {
    try {
      EXPECT_EQ(install::run(args, files), 0);
    } catch (const frame::Error& e) {
      message = e.message();
    }
    return *this;
  }
};

// Pads in front with x so that the tail ends a file of exactly size bytes. The tail must not be
// longer than size, or the unsigned subtraction wraps.
std::string input_ending_in(const std::string& tail, std::size_t size = 300) {
  return std::string(size - tail.size(), 'x') + tail;
}

TEST(Command, FewerThanTwoArgumentsDoNothing) {
  for (std::vector<std::string_view> args : {std::vector<std::string_view>{}, {"prodtag"}, {"prodtag", "in"}}) {
    CommandRun run;
    run(args);
    EXPECT_TRUE(run.files.calls.empty());
    EXPECT_EQ(run.message, "");
  }
}

TEST(Command, MakesTheCallsOfACompleteRun) {
  CommandRun run;
  run.files.files["in"] = input_ending_in("PROD 1.0");
  run({"prodtag", "in", "tag", "ignored"});
  EXPECT_EQ(run.message, "");
  // The input, handle 3, stays open until the tag file, handle 4, has been written and closed.
  EXPECT_EQ(run.files.calls, (Calls{"open in read", "seek 3 -100 2", "read 3 8192", "open tag create",
                                    "write 4 PROD 1.0\r\n", "close 4", "close 3"}));
}

TEST(Command, WithoutAMarkerTheTagFileIsNotTouched) {
  CommandRun run;
  run.files.files["in"] = input_ending_in("prod Prod PRO");
  run.files.files["tag"] = "old";
  run({"prodtag", "in", "tag"});
  // No "open tag create" may appear here, since that call alone would empty the old tag file.
  EXPECT_EQ(run.files.calls, (Calls{"open in read", "seek 3 -100 2", "read 3 8192", "close 3"}));
  EXPECT_EQ(run.files.files["tag"], "old");
}

TEST(Command, TagRunsFromTheLastMarkerInTheWindow) {
  struct Case {
    std::string input;
    std::string tag_file;
  };
  // 4 + 96 = 100 bytes, exactly the window that is read.
  const std::string window = "PROD" + std::string(96, 'w');
  const Case cases[] = {
      {std::string(100, 'x') + window, window + "\r\n"},     // marker at position 0
      {window, window + "\r\n"},                             // a file of exactly 100 bytes
      {input_ending_in("PROD"), "PROD\r\n"},                 // position 96
      {input_ending_in("PROD a PROD b"), "PROD b\r\n"},      // two markers
      {input_ending_in("PROD" + std::string(97, 'y')), ""},  // marker starts at the 101st byte from the end
  };
  for (const Case& c : cases) {
    CommandRun run;
    run.files.files["in"] = c.input;
    run({"prodtag", "in", "tag"});
    EXPECT_EQ(run.message, "");
    // Indexing the map yields an empty string for a file that was never created, which is what the
    // last case meets.
    EXPECT_EQ(run.files.files["tag"], c.tag_file);
  }
}

TEST(Command, FailedRenderingLeavesTheTagFileEmpty) {
  CommandRun run;
  // The %d makes rendering fail after the tag file has been opened, and so emptied, but before
  // anything is written.
  run.files.files["in"] = input_ending_in("PROD 5%d");
  run.files.files["tag"] = "old content";
  run({"prodtag", "in", "tag"});
  EXPECT_EQ(run.message, "std.format");
  EXPECT_EQ(run.files.files["tag"], "");
  for (const std::string& call : run.files.calls) EXPECT_NE(call.rfind("write", 0), 0u) << call;
}

TEST(Command, FirstFailureEndsTheRun) {
  struct Case {
    std::string input;  // content of "in"; "-" for no such file
    std::string tag_name;
    std::string message;
  };
  // Some cases hold two faults, and the message shows which one is met first. Without a marker the
  // ill-formed tag name is never looked at, so that run succeeds.
  const Case cases[] = {
      {"-", "bad\xE9name", "Cannot open or create file 'in'"},
      {std::string(99, 'x'), "tag", "unable to move file pointer"},
      {input_ending_in("no marker"), "bad\xE9name", ""},
      {input_ending_in("PROD"), "bad\xE9name", "4invalid UTF-8 sequence"},
      {input_ending_in("PROD"), "locked", "Cannot open or create file 'locked'"},
  };
  for (const Case& c : cases) {
    CommandRun run;
    if (c.input != "-") run.files.files["in"] = c.input;
    run.files.refuse_open = "locked";
    run({"prodtag", "in", c.tag_name});
    EXPECT_EQ(run.message, c.message) << c.tag_name;
  }
}

TEST(Command, EachPlatformCallFailingInTurn) {
  // The calls of a complete run: open in, seek, read, open tag, write, close
  // tag, close in.
  struct Case {
    std::size_t failing_call;
    std::string message;
    std::string tag_file;
  };
  // Calls count from 0. Up to call 3 the old tag survives, because a refused open clears nothing;
  // at call 4 it is already emptied; at call 5 the bytes are already in the file.
  const Case cases[] = {
      {0, "Cannot open or create file 'in'", "old"},
      {1, "unable to move file pointer", "old"},
      {2, "not enough data in stream", "old"},
      {3, "Cannot open or create file 'tag'", "old"},
      {4, "Unable to write to stream", ""},
      {5, "Unable to write to stream", "PROD 1.0\r\n"},  // the tag line is delivered at the close
      {6, "", "PROD 1.0\r\n"},                           // the input's close delivers nothing
  };
  for (const Case& c : cases) {
    CommandRun run;
    run.files.files["in"] = input_ending_in("PROD 1.0");
    run.files.files["tag"] = "old";
    run.files.failing_call = c.failing_call;
    run({"prodtag", "in", "tag"});
    EXPECT_EQ(run.message, c.message) << "call " << c.failing_call;
    EXPECT_EQ(run.files.files["tag"], c.tag_file) << "call " << c.failing_call;
    EXPECT_EQ(run.files.files["in"], input_ending_in("PROD 1.0"));
  }
}

TEST(Command, ShortReadAndShortWrite) {
  CommandRun reading;
  reading.files.files["in"] = input_ending_in("PROD 1.0");
  reading.files.read_limits = {99, 0};  // the file shrank after the seek
  reading({"prodtag", "in", "tag"});
  EXPECT_EQ(reading.message, "not enough data in stream");
  // count() is used because indexing would create the entry it looks for.
  EXPECT_EQ(reading.files.files.count("tag"), 0u);

  CommandRun pieces;  // short reads that together bring the window
  pieces.files.files["in"] = input_ending_in("PROD 1.0");
  // 40 + 1 + 59 = 100, so the third read completes the window.
  pieces.files.read_limits = {40, 1, 59};
  pieces({"prodtag", "in", "tag"});
  EXPECT_EQ(pieces.message, "");
  EXPECT_EQ(pieces.files.files["tag"], "PROD 1.0\r\n");

  CommandRun writing;
  writing.files.files["in"] = input_ending_in("PROD 1.0");
  writing.files.write_limit = 3;
  writing({"prodtag", "in", "tag"});
  EXPECT_EQ(writing.message, "Unable to write to stream");
  // Three of the ten bytes were taken, and the stream does not try the rest.
  EXPECT_EQ(writing.files.files["tag"], "PRO");
}

}  // namespace
