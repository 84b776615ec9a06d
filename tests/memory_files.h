#pragma once

// The stamper's source and sink in memory, a whole stamp through them, and
// what the reader makes of the result.

#include <string>
#include <string_view>
#include <vector>

#include "fake_files.h"
#include "frame/error.h"
#include "install/install.h"
#include "stamp/files.h"
#include "stamp/memory_file.h"
#include "stamp/plan.h"
#include "stamp/removal.h"
#include "stamp/stamped_file.h"

namespace test {

/// The stamper's in-memory source, of the file called 'x'.
struct MemorySource : stamp::MemorySource {
  explicit MemorySource(std::string_view bytes) : stamp::MemorySource("x", bytes) {}
};

using MemorySink = stamp::StringSink;

struct Stamped {
  std::string bytes;
  stamp::Plan plan;
};

/// What the command does between opening FILE and opening the destination,
/// then the writing, for a file named 'x'.
inline Stamped stamp_file(std::string_view file, std::string_view tag) {
  MemorySource source(file);
  Stamped out{{}, stamp::plan_stamp(source, stamp::prepare_stamp(source, "x"), tag)};
  MemorySink sink;
  stamp::write_stamped(source, out.plan, sink);
  out.bytes = std::move(sink.bytes);
  return out;
}

/// --remove, likewise: `file` without its stamp.
inline std::string remove_stamp(std::string_view file) {
  MemorySource source(file);
  const stamp::Plan plan = stamp::plan_removal(source, stamp::prepare_stamp(source, "x"));
  MemorySink sink;
  stamp::write_stamped(source, plan, sink);
  return std::move(sink.bytes);
}

/// What prodtag itself writes into the tag file for `file`.
inline std::string read_back(const std::string& file) {
  FakeFiles files;
  files.files["in"] = file;
  std::vector<std::string_view> args{"prodtag", "in", "tag"};
  install::run(args, files);
  return files.files.count("tag") ? files.files["tag"] : "(no tag file)";
}

}  // namespace test
