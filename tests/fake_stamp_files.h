#pragma once

// The stamper's destination layer in memory: it tells what a test says is
// at each name, records every call, and opens sinks that record theirs.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stamp/destination.h"

namespace test {

class FakeDestinations final : public stamp::DestinationFiles {
 public:
  std::map<std::string, stamp::NameFacts> names;  // what each name leads to; missing when absent
  stamp::NameFacts standard_output{stamp::NameFacts::Kind::other, false};
  std::vector<std::string> calls;  // "look NAME", "open ROUTE NAME", then the sink's "write N", "commit"

  stamp::NameFacts look(stamp::Destination destination, std::string_view name) override {
    calls.push_back("look " + std::string(name));
    if (destination == stamp::Destination::standard_output) return standard_output;
    const auto found = names.find(std::string(name));
    return found == names.end() ? stamp::NameFacts{stamp::NameFacts::Kind::missing, false} : found->second;
  }

  std::unique_ptr<stamp::Sink> open(stamp::Route route, std::string_view name) override {
    calls.push_back("open " + std::string(route_name(route)) + " " + std::string(name));
    return std::make_unique<Recorder>(calls);
  }

  static std::string_view route_name(stamp::Route route) {
    switch (route) {
      case stamp::Route::replace_source: return "replace_source";
      case stamp::Route::replace_file: return "replace_file";
      case stamp::Route::new_file: return "new_file";
      case stamp::Route::stream: return "stream";
      case stamp::Route::standard_output: return "standard_output";
    }
    return "?";
  }

 private:
  struct Recorder final : stamp::Sink {
    explicit Recorder(std::vector<std::string>& calls) : calls_(calls) {}
    void write(const char*, std::size_t size) override { calls_.push_back("write " + std::to_string(size)); }
    void commit() override { calls_.push_back("commit"); }
    std::vector<std::string>& calls_;
  };
};

}  // namespace test
