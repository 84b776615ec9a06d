#pragma once

// A replacement's calls over a folder in memory: names lead to files, each
// file with its bytes and its facts. Any step can fail on request, and
// another program can act just before a step, as the system's would.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stamp/refusal.h"
#include "stamp/replacement.h"

namespace test {

struct FakeFolder {
  struct File {
    std::string bytes;
    stamp::FileFacts facts;
  };

  std::map<std::string, File> names;                 // what each name leads to
  std::vector<std::string> calls;                    // the steps taken, in order
  std::string failing;                               // this step fails, the first time it is taken
  std::string before;                                // just before this step ...
  std::function<void(FakeFolder&)> meanwhile;        // ... another program does this
  stamp::Exchange exchange = stamp::Exchange::done;  // what an exchange does when it can

  File file(std::string bytes) {
    ++made_;
    return {bytes, {{1, made_}, bytes.size(), 1, 0, 0644, 0, 0, 1, 0, {}}};
  }

  // A step taken: false when it is to fail.
  bool take(const std::string& step) {
    calls.push_back(step);
    if (step == before && meanwhile) meanwhile(*this);
    if (step != failing) return true;
    failing.clear();
    return false;
  }

  // "NAME:BYTES ..." for every name, in order.
  std::string listing() const {
    std::string out;
    for (const auto& [name, file] : names) out += (out.empty() ? "" : " ") + name + ":" + file.bytes;
    return out;
  }

 private:
  std::uint64_t made_ = 0;
};

/// The target is "f", the new file's own name ".own" once it has one. The
/// new file is unnamed until before_placing names it, where it replaces.
class FakeReplacementCalls final : public stamp::ReplacementCalls {
 public:
  FakeReplacementCalls(FakeFolder& folder, bool replacing) : folder_(folder), replacing_(replacing) {}
  ~FakeReplacementCalls() override {
    if (owned_) folder_.names.erase(kOwn);
  }

  bool create() override {
    if (!folder_.take("create")) return false;
    new_ = folder_.file("");
    return true;
  }
  bool write(const char* bytes, std::size_t size) override {
    if (!folder_.take("write")) return false;
    new_.bytes.append(bytes, size);
    new_.facts.size = new_.bytes.size();
    return true;
  }
  bool copy(stamp::Source&, std::uint64_t, std::uint64_t) override { return false; }
  void before_flush() override {
    if (!folder_.take("before_flush")) stamp::fail(stamp::ErrorKind::write, "Cannot keep the owner of", "f");
  }
  bool flush() override { return folder_.take("flush"); }
  void before_placing() override {
    if (!folder_.take("before_placing")) stamp::fail(stamp::ErrorKind::write, "Cannot create file", "f");
    if (!replacing_) return;
    folder_.names[kOwn] = new_;
    owned_ = true;
  }
  bool place_new() override {
    if (!folder_.take("place_new") || folder_.names.count("f")) return false;
    folder_.names["f"] = new_;
    return true;
  }
  stamp::Exchange exchange() override {
    if (!folder_.take("exchange")) return stamp::Exchange::failed;
    if (folder_.exchange != stamp::Exchange::done) return folder_.exchange;
    if (!swap()) return stamp::Exchange::failed;
    owned_ = false;
    return stamp::Exchange::done;
  }
  bool move_over() override {
    if (!folder_.take("move_over")) return false;
    folder_.names["f"] = folder_.names.at(kOwn);
    folder_.names.erase(kOwn);
    owned_ = false;
    return true;
  }
  bool close() override { return folder_.take("close"); }
  std::optional<stamp::FileFacts> look_back() override { return look("look_back", kOwn); }
  std::optional<stamp::FileFacts> look_at_target() override { return look("look_at_target", "f"); }
  bool trade_back() override { return folder_.take("trade_back") && swap(); }
  bool flush_folder() override { return folder_.take("flush_folder"); }
  bool remove_own_name() override { return folder_.take("remove_own_name") && folder_.names.erase(kOwn); }
  void remove_target() override {
    folder_.take("remove_target");
    folder_.names.erase("f");
  }

 private:
  static constexpr const char* kOwn = ".own";

  // The names traded, as an exchange does: both must lead somewhere. Both
  // files' change times move, as on ext4 and tmpfs.
  bool swap() {
    auto own = folder_.names.find(kOwn), target = folder_.names.find("f");
    if (own == folder_.names.end() || target == folder_.names.end()) return false;
    std::swap(own->second, target->second);
    ++own->second.facts.changed_nanoseconds;
    ++target->second.facts.changed_nanoseconds;
    return true;
  }

  std::optional<stamp::FileFacts> look(const std::string& step, const std::string& name) {
    folder_.take(step);
    const auto found = folder_.names.find(name);
    if (found == folder_.names.end()) return std::nullopt;
    return found->second.facts;
  }

  FakeFolder& folder_;
  bool replacing_;
  FakeFolder::File new_;
  bool owned_ = false;  // the own name leads to the new file
};

}  // namespace test
