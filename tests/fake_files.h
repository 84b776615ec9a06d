#pragma once

// A file layer in memory that records every call and can fail any of them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/file_system.h"

namespace test {

class FakeFiles final : public install::FileSystem {
 public:
  std::map<std::string, std::string> files;  // name -> content
  std::vector<std::string> calls;            // one line per call, e.g. "read 3 8192"

  // Failures on request.
  std::optional<std::size_t> failing_call;  // this call (0 = the first) fails
  std::optional<std::string> refuse_open;   // this name is refused
  bool refuse_seek = false;
  std::vector<std::size_t> read_limits;    // read i gets at most read_limits[i] bytes
  std::optional<std::size_t> write_limit;  // a write takes at most this many bytes

  std::optional<install::Handle> open(std::string_view name, install::OpenMode mode) override {
    const std::string n(name);
    calls.push_back("open " + n + (mode == install::OpenMode::read ? " read" : " create"));
    if (refuse_open == n || fails()) return std::nullopt;
    if (mode == install::OpenMode::read && !files.count(n)) return std::nullopt;
    if (mode == install::OpenMode::create) files[n].clear();
    const install::Handle h = next_handle_++;
    open_[h] = {n, 0};
    return h;
  }

  std::optional<std::uint64_t> seek(install::Handle h, std::int64_t offset, install::SeekOrigin origin) override {
    calls.push_back("seek " + std::to_string(h) + " " + std::to_string(offset) + " " +
                    std::to_string(static_cast<int>(origin)));
    OpenFile& f = open_.at(h);
    const auto base = origin == install::SeekOrigin::end       ? static_cast<std::int64_t>(files[f.name].size())
                      : origin == install::SeekOrigin::current ? static_cast<std::int64_t>(f.position)
                                                               : 0;
    if (refuse_seek || fails() || base + offset < 0) return std::nullopt;
    f.position = static_cast<std::size_t>(base + offset);
    return f.position;
  }

  std::size_t read(install::Handle h, char* buffer, std::size_t size) override {
    calls.push_back("read " + std::to_string(h) + " " + std::to_string(size));
    OpenFile& f = open_.at(h);
    const std::string& content = files[f.name];
    std::size_t n = f.position < content.size() ? content.size() - f.position : 0;
    n = fails() ? 0 : std::min(n, size);
    if (reads_ < read_limits.size()) n = std::min(n, read_limits[reads_]);
    ++reads_;
    content.copy(buffer, n, f.position);
    f.position += n;
    return n;
  }

  std::size_t write(install::Handle h, const char* buffer, std::size_t size) override {
    calls.push_back("write " + std::to_string(h) + " " + std::string(buffer, size));
    OpenFile& f = open_.at(h);
    const std::size_t n = fails() ? 0 : std::min(size, write_limit.value_or(size));
    files[f.name].append(buffer, n);
    return n;
  }

  bool close(install::Handle h) override {
    calls.push_back("close " + std::to_string(h));
    open_.erase(h);  // a failed close still lets go of the handle
    return !fails();
  }

  std::size_t open_count() const { return open_.size(); }

 private:
  bool fails() const { return failing_call == calls.size() - 1; }

  struct OpenFile {
    std::string name;
    std::size_t position;
  };
  install::Handle next_handle_ = 3;
  std::size_t reads_ = 0;
  std::map<install::Handle, OpenFile> open_;
};

}  // namespace test
