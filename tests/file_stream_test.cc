/*
 * Checks FileStream over the in-memory FakeFiles: the messages of its failures and the exact file
 * calls it makes. A test sets contents or a failure on the fake, drives a stream, then compares
 * the fake's call log and stored bytes. Handles in the log start at 3 and grow by one with each
 * successful open.
 */
#include "install/file_stream.h"

#include <gtest/gtest.h>

#include "fake_files.h"
#include "frame/error.h"

namespace {

using install::FileStream;
using install::OpenMode;
using install::SeekOrigin;

// Returns the text of the frame::Error the action throws, or "(no error)", so that a missing
// failure shows as a mismatch. Streams made inside the action are already destroyed when it
// returns, so the call log then includes their release.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const frame::Error& e) {
    return std::string(e.message());
  }
  return "(no error)";
}

TEST(FileStream, OpenFailuresNameTheArgument) {
  test::FakeFiles files;
  EXPECT_EQ(message_of([&] { FileStream s(files, "missing.bin", OpenMode::read); }),
            "Cannot open or create file 'missing.bin'");
  EXPECT_EQ(message_of([&] { FileStream s(files, "", OpenMode::read); }), "Cannot open or create file ''");
  files.refuse_open = "locked.txt";
  EXPECT_EQ(message_of([&] { FileStream s(files, "locked.txt", OpenMode::create); }),
            "Cannot open or create file 'locked.txt'");
}

TEST(FileStream, IllFormedNameFailsBeforeAnyFileCall) {
  test::FakeFiles files;
  // In UTF-8, E9 opens a three-byte sequence and the dot after it cannot continue one. The leading
  // 4 belongs to the expected text.
  EXPECT_EQ(message_of([&] { FileStream s(files, "caf\xE9.bin", OpenMode::read); }), "4invalid UTF-8 sequence");
  EXPECT_TRUE(files.calls.empty());
}

TEST(FileStream, ReadsTheWindowWithOneBufferFullRead) {
  test::FakeFiles files;
  files.files["in"] = std::string(1000, 'a') + std::string(100, 'b');
  FileStream in(files, "in", OpenMode::read);
  EXPECT_EQ(in.seek(-100, SeekOrigin::end), 1000u);
  char window[100];
  in.read_exact(window, 100);
  EXPECT_EQ(std::string(window, 100), std::string(100, 'b'));
  in.close();
  // The stream asks for a full 8192 bytes though 100 are wanted; the 100 left in the file satisfy
  // it, so no second read follows.
  EXPECT_EQ(files.calls, (std::vector<std::string>{"open in read", "seek 3 -100 2", "read 3 8192", "close 3"}));
}

TEST(FileStream, ReadAndSeekFailures) {
  char window[100];
  {
    test::FakeFiles files;
    files.files["short"] = std::string(99, 'x');
    // 99 - 100 = -1 lies before the start of the file, which the fake refuses.
    EXPECT_EQ(message_of([&] {
                FileStream in(files, "short", OpenMode::read);
                in.seek(-100, SeekOrigin::end);
              }),
              "unable to move file pointer");
    // Now the file is long enough, so only the refused seek can cause the failure.
    files.files["short"] = std::string(200, 'x');
    files.refuse_seek = true;
    EXPECT_EQ(message_of([&] {
                FileStream in(files, "short", OpenMode::read);
                in.seek(-100, SeekOrigin::end);
              }),
              "unable to move file pointer");
  }

  test::FakeFiles files;
  files.files["in"] = std::string(200, 'x');
  files.read_limits = {99, 0};  // the file shrank after the seek
  EXPECT_EQ(message_of([&] {
              FileStream in(files, "in", OpenMode::read);
              in.seek(-100, SeekOrigin::end);
              in.read_exact(window, 100);
            }),
            "not enough data in stream");
  // After 99 of 100 bytes the stream reads again, and the 0 bytes of that read end the attempt.
  // The close comes from the destructor as the exception unwinds.
  EXPECT_EQ(files.calls,
            (std::vector<std::string>{"open in read", "seek 3 -100 2", "read 3 8192", "read 3 8192", "close 3"}));

  test::FakeFiles failing;
  failing.files["in"] = std::string(200, 'x');
  failing.read_limits = {0};  // a failed read delivers nothing
  EXPECT_EQ(message_of([&] {
              FileStream in(failing, "in", OpenMode::read);
              in.read_exact(window, 1);
            }),
            "not enough data in stream");
  EXPECT_EQ(failing.open_count(), 0u);
}

TEST(FileStream, WritesOnlyAtCloseInOneCall) {
  test::FakeFiles files;
  FileStream out(files, "tag", OpenMode::create);
  out.write_text("PROD");
  out.write_text("");
  out.write_text("\r\n");
  EXPECT_EQ(files.calls, (std::vector<std::string>{"open tag create"}));
  out.close();
  out.close();  // harmless
  EXPECT_EQ(files.calls, (std::vector<std::string>{"open tag create", "write 3 PROD\r\n", "close 3"}));
  EXPECT_EQ(files.files["tag"], "PROD\r\n");
}

TEST(FileStream, ReleasedWithoutCloseWritesNothing) {
  test::FakeFiles files;
  {
    FileStream out(files, "tag", OpenMode::create);
    out.write_text("PROD");
  }
  // The destructor closes the handle but drops the buffered text; the file exists, empty, because
  // opening it created it.
  EXPECT_EQ(files.calls, (std::vector<std::string>{"open tag create", "close 3"}));
  EXPECT_EQ(files.files["tag"], "");
}

TEST(FileStream, ShortWriteAtCloseFailsAndStaysOpen) {
  test::FakeFiles files;
  files.write_limit = 3;
  FileStream out(files, "tag", OpenMode::create);
  out.write_text("PROD\r\n");
  EXPECT_EQ(message_of([&] { out.close(); }), "Unable to write to stream");
  // The short write throws before the handle is closed, so it stays open until the stream is
  // destroyed.
  EXPECT_EQ(files.open_count(), 1u);
  EXPECT_EQ(files.files["tag"], "PRO");
}

TEST(FileStream, FailedCloseFailsAWriteButNotARead) {
  test::FakeFiles files;
  files.files["in"] = "data";
  FileStream out(files, "tag", OpenMode::create);
  FileStream in(files, "in", OpenMode::read);
  out.write_text("PROD\r\n");
  // Counted from 0, so 3 is the close of the tag file.
  files.failing_call = 3;  // open, open, write, close
  EXPECT_EQ(message_of([&] { out.close(); }), "Unable to write to stream");
  EXPECT_EQ(files.open_count(), 1u);
  out.close();  // the handle has gone: nothing is closed twice
  // The repeated out.close() made no call, so the input's close is call 4.
  files.failing_call = 4;
  in.close();
  EXPECT_EQ(files.calls, (std::vector<std::string>{"open tag create", "open in read", "write 3 PROD\r\n", "close 3",
                                                   "close 4"}));
}

TEST(FileStream, FullBufferIsWrittenOutAndRefilled) {
  test::FakeFiles files;
  FileStream out(files, "big", OpenMode::create);
  // Ten bytes more than the buffer holds: one full buffer goes out during write_text, the last ten
  // at close.
  const std::string text(FileStream::kBufferSize + 10, 'z');
  out.write_text(text);
  EXPECT_EQ(files.files["big"].size(), FileStream::kBufferSize);
  out.close();
  EXPECT_EQ(files.files["big"], text);
}

TEST(FileStream, CapabilitiesFollowTheOpenMode) {
  test::FakeFiles files;
  files.files["in"] = "data";
  FileStream in(files, "in", OpenMode::read);
  FileStream out(files, "out", OpenMode::create);
  char byte;
  EXPECT_EQ(message_of([&] { in.write_text("x"); }), "Stream is not writeable");
  EXPECT_EQ(message_of([&] { out.read_exact(&byte, 1); }), "Stream is not readable");
  in.close();
  // Closing takes the capability away, so the stream reports this itself before the fake is asked
  // about a handle it no longer knows.
  EXPECT_EQ(message_of([&] { in.seek(0, SeekOrigin::start); }), "Stream is not seekable");
}

}  // namespace
