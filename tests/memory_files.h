#pragma once

// The stamper's source and sink in memory, a whole stamp through them, and
// what the reader makes of the result.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fake_files.h"
#include "frame/error.h"
#include "install/install.h"
#include "stamp/files.h"
#include "stamp/plan.h"
#include "stamp/stamped_file.h"

namespace test {

class MemorySource final : public stamp::Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
      throw frame::Error(std::string_view("Cannot read file 'x'"));
    std::memcpy(buffer, bytes_.data() + offset, size);
  }
  bool was_written() const override { return false; }

 private:
  std::string_view bytes_;
};

struct MemorySink final : stamp::Sink {
  std::string bytes;
  void write(const char* data, std::size_t size) override { bytes.append(data, size); }
  void commit() override {}
};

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

/// What prodtag itself writes into the tag file for `file`.
inline std::string read_back(const std::string& file) {
  FakeFiles files;
  files.files["in"] = file;
  std::vector<std::string_view> args{"prodtag", "in", "tag"};
  install::run(args, files);
  return files.files.count("tag") ? files.files["tag"] : "(no tag file)";
}

}  // namespace test
