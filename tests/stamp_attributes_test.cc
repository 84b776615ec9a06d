#include <gtest/gtest.h>

#include <string>

#include "frame/error.h"
#include "stamp/attributes_posix.h"

namespace {

using stamp::posix::Attributes;
using stamp::posix::Change;

// A new file in memory: each call changes it, unless it is the one to fail
// (or, where the file system ignores it, to do nothing and say done).
class FakeNewFile final : public stamp::posix::AttributeCalls {
 public:
  Attributes has;
  std::string failing;              // this call fails ...
  Change failure = Change::failed;  // ... so
  std::string ignored;              // this call says done and does nothing
  std::string calls;

  Attributes read() override { return has; }
  Change set_owner(std::uint32_t owner, std::uint32_t group) override {
    return take("owner", [&] {
      has.owner = owner, has.group = group;
      has.mode &= 0777;  // as the system clears the set-ID bits
    });
  }
  Change set_extended(const std::string& name, const std::string& value) override {
    return take("set " + name, [&] { has.extended[name] = value; });
  }
  Change remove_extended(const std::string& name) override {
    return take("remove " + name, [&] { has.extended.erase(name); });
  }
  Change set_mode(std::uint32_t mode) override {
    return take("mode", [&] { has.mode = mode; });
  }
  Change set_flags(std::uint32_t flags) override {
    return take("flags", [&] { has.flags = flags; });
  }

 private:
  template <class Act>
  Change take(const std::string& call, Act act) {
    calls += (calls.empty() ? "" : ", ") + call;
    if (call == failing) return failure;
    if (call != ignored) act();
    return Change::done;
  }
};

constexpr std::uint32_t kExtents = FS_EXTENT_FL, kNoDump = FS_NODUMP_FL;
const std::string kAcl = "system.posix_acl_access";

// FILE: owner 1, mode 0640, an attribute, the no-dump flag.
Attributes file() { return {1, 1, 0640, {{"user.note", "old"}}, kNoDump | kExtents}; }
// A new file as O_TMPFILE makes it: the caller's, 0600, nothing else.
Attributes made() { return {0, 0, 0600, {}, kExtents}; }

struct Case {
  std::string name;
  Attributes wanted, has;
  std::string failing;
  Change failure;
  std::string ignored;
  std::string calls, message;  // message empty: kept
};

TEST(KeepAttributes, GivesExactlyWhatFileHasOrRefusesWhatCannotBe) {
  const Attributes plain{0, 0, 0600, {}, kExtents};
  Attributes immutable = plain;
  immutable.flags = kExtents | FS_IMMUTABLE_FL;
  Attributes inherited = plain;  // a folder's default ACL and flag
  inherited.extended[kAcl] = "acl";
  inherited.flags = kExtents | kNoDump;
  Attributes no_flags = made();
  no_flags.flags.reset();
  Attributes fat{1000, 1000, 0755, {}, std::nullopt};  // every file's, where there are no modes
  Attributes setuid = file();
  setuid.mode = 04750;
  const std::string all = "owner, set user.note, mode, flags";
  const Case cases[] = {
      {"the same already", plain, plain, "", Change::failed, "", "", ""},
      {"given", file(), made(), "", Change::failed, "", all, ""},
      {"set-ID bits after the owner", setuid, made(), "", Change::failed, "", all, ""},
      {"inherited, removed", plain, inherited, "", Change::failed, "", "remove " + kAcl + ", flags", ""},
      {"no modes: the same already", fat, fat, "mode", Change::not_supported, "", "", ""},
      {"owner refused", file(), made(), "owner", Change::failed, "", "owner", "Cannot keep the owner of 'f'"},
      {"attribute refused", file(), made(), "set user.note", Change::not_supported, "", "owner, set user.note",
       "Cannot keep the extended attributes of 'f'"},
      {"inherited ACL not removed", plain, inherited, "remove " + kAcl, Change::failed, "", "remove " + kAcl,
       "Cannot keep the ACL of 'f'"},
      {"no modes: another mode", file(), made(), "mode", Change::not_supported, "", "owner, set user.note, mode",
       "Cannot keep the mode of 'f'"},
      {"mode ignored", file(), made(), "", Change::failed, "mode", all, "Cannot keep the mode of 'f'"},
      {"flag refused", file(), made(), "flags", Change::failed, "", all, "Cannot keep the inode flags of 'f'"},
      {"no flags on the new file", file(), no_flags, "", Change::failed, "", "owner, set user.note, mode",
       "Cannot keep the inode flags of 'f'"},
      // An immutable FILE cannot be replaced: the exchange refuses it.
      {"immutable not given", immutable, plain, "", Change::failed, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNewFile new_file;
    new_file.has = c.has;
    new_file.failing = c.failing;
    new_file.failure = c.failure;
    new_file.ignored = c.ignored;
    std::string message;
    try {
      stamp::posix::keep_attributes(c.wanted, new_file, "f");
    } catch (const frame::Error& e) {
      message = e.message();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(new_file.calls, c.calls);
    if (message.empty()) {
      Attributes kept = c.wanted;
      kept.flags = (new_file.has.flags.value_or(0) & ~stamp::posix::kKeptFlags) |
                   (c.wanted.flags.value_or(0) & stamp::posix::kKeptFlags);
      if (!c.wanted.flags && !new_file.has.flags) kept.flags.reset();
      EXPECT_EQ(new_file.has, kept);
    }
  }
}

TEST(GiveMode, AFileSystemWithoutModesKeepsItsOwn) {
  const struct {
    Change change;
    std::string message;
  } cases[] = {{Change::done, ""}, {Change::not_supported, ""}, {Change::failed, "Cannot write file 'f'"}};
  for (const auto& c : cases) {
    FakeNewFile new_file;
    new_file.has = made();
    new_file.failing = c.change == Change::done ? "" : "mode";
    new_file.failure = c.change;
    std::string message;
    try {
      stamp::posix::give_mode(0644, new_file, "f");
    } catch (const frame::Error& e) {
      message = e.message();
    }
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
