#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_replacement_calls.h"
#include "memory_files.h"
#include "stamp/replacement.h"

namespace {

using stamp::Exchange;
using stamp::Placement;
using Folder = test::FakeFolder;

// What another program does to the folder meanwhile.
void replace_target(Folder& folder) { folder.names["f"] = folder.file("other"); }
void move_target(Folder& folder) {
  folder.names["moved"] = folder.names.at("f");
  folder.names.erase("f");
}
void append_to_target(Folder& folder) {
  Folder::File& file = folder.names.at("f");
  file.bytes += "+";
  file.facts.size = file.bytes.size();
  ++file.facts.modified_nanoseconds;
}
void change_mode(Folder& folder) { folder.names.at("f").facts.mode = 0600; }
void change_security(Folder& folder) { folder.names.at("f").facts.security = "another DACL"; }
// Written with its time set back, or linked again: only the change time shows it.
void change_status(Folder& folder) { ++folder.names.at("f").facts.changed_nanoseconds; }
void change_acl(Folder& folder) {
  Folder::File& file = folder.names.at("f");
  file.facts.attributes = "an ACL";
  ++file.facts.changed_nanoseconds;
}

// How the replacement goes: over a file whose facts are known, by an
// exchange or (where there is none) a checked move; over a file held against
// others, unchecked; or a new file.
enum class Shape { exchanged, moved, unchecked, fresh };
using enum Shape;

struct Case {
  std::string name;
  Shape shape;
  std::string failing;
  std::string before;          // just before this step, another program ...
  void (*meanwhile)(Folder&);  // ... does this
  std::string message;         // empty: stamped
  std::string names;           // what each name leads to afterwards
};

// Stamps "new" over "f" (holding "old" unless a new file is made) through
// the fake; the message, if any.
std::string run(Folder& folder, const Case& c, const std::function<void(stamp::Sink&)>& fill) {
  const Placement placement = c.shape == fresh ? Placement::new_file : Placement::over_file;
  std::optional<stamp::FileFacts> facts;
  if (placement == Placement::over_file) folder.names["f"] = folder.file("old");
  if (c.shape == exchanged || c.shape == moved) facts = folder.names.at("f").facts;
  folder.exchange = c.shape == exchanged ? Exchange::done : Exchange::not_supported;
  folder.failing = c.failing;
  folder.before = c.before;
  folder.meanwhile = c.meanwhile;
  try {
    auto calls = std::make_unique<test::FakeReplacementCalls>(folder, placement == Placement::over_file);
    auto sink = stamp::replacement("f", placement, facts, std::move(calls));
    fill(*sink);
    sink->commit();
  } catch (const frame::Error& e) {
    return std::string(e.message());
  }
  return {};
}

void write_new(stamp::Sink& sink) { sink.write("new", 3); }

TEST(Replacement, EachFailureGivesItsMessageAndLeavesTheTargetAsItWas) {
  const std::string create = "Cannot create file 'f'", write = "Cannot write file 'f'",
                    replace = "Cannot replace file 'f'", written = "'f' was written while it was being stamped";
  const Case cases[] = {
      {"stamped", exchanged, "", "", nullptr, "", "f:new"},
      {"create fails", exchanged, "create", "", nullptr, create, "f:old"},
      {"write fails", exchanged, "write", "", nullptr, write, "f:old"},
      {"attributes refused", exchanged, "before_flush", "", nullptr, "Cannot keep the owner of 'f'", "f:old"},
      {"flush fails", exchanged, "flush", "", nullptr, write, "f:old"},
      {"not readied", exchanged, "before_placing", "", nullptr, create, "f:old"},
      {"exchange fails", exchanged, "exchange", "", nullptr, replace, "f:old"},
      {"FILE moved away", exchanged, "", "exchange", move_target, replace, "moved:old"},
      // Checked before the exchange, the change time too.
      {"FILE's status changed", exchanged, "", "look_at_target", change_status, written, "f:old"},
      {"FILE given an ACL", exchanged, "", "look_at_target", change_acl, written, "f:old"},
      {"FILE moved away before the check", exchanged, "", "look_at_target", move_target, replace, "moved:old"},
      // After the exchange every failure trades the names back.
      {"close fails", exchanged, "close", "", nullptr, write, "f:old"},
      {"another file came back", exchanged, "", "exchange", replace_target, replace, "f:other"},
      {"FILE written", exchanged, "", "exchange", append_to_target, written, "f:old+"},
      {"FILE given a new mode", exchanged, "", "exchange", change_mode, written, "f:old"},
      {"FILE given an ACL after the check", exchanged, "", "exchange", change_acl, written, "f:old"},
      {"folder flush fails", exchanged, "flush_folder", "", nullptr, write, "f:old"},
      {"old not removed", exchanged, "remove_own_name", "", nullptr, replace, "f:old"},
      // The system refuses to trade back: the other file is kept under the
      // new file's own name.
      {"no trade back", exchanged, "trade_back", "exchange", replace_target, replace, ".own:other f:new"},
      // No exchange: the target checked just before a plain move.
      {"moved", moved, "", "", nullptr, "", "f:new"},
      {"moved, another file", moved, "", "look_at_target", replace_target, replace, "f:other"},
      {"moved, FILE moved away", moved, "", "look_at_target", move_target, replace, "moved:old"},
      {"moved, FILE written", moved, "", "look_at_target", append_to_target, written, "f:old+"},
      // What the new file took of FILE (its attributes or DACL on Windows)
      // is not put back over another program's change.
      {"moved, FILE given new attributes", moved, "", "look_at_target", change_mode, written, "f:old"},
      {"moved, FILE given another DACL", moved, "", "look_at_target", change_security, written, "f:old"},
      {"moved, FILE's status changed", moved, "", "look_at_target", change_status, written, "f:old"},
      {"move fails", moved, "move_over", "", nullptr, replace, "f:old"},
      // Once moved, the new file stays: the old one is gone.
      {"moved, close fails", moved, "close", "", nullptr, write, "f:new"},
      {"moved, folder flush fails", moved, "flush_folder", "", nullptr, write, "f:new"},
      // Nothing to check (a target held against others).
      {"unchecked", unchecked, "", "", nullptr, "", "f:new"},
      {"unchecked, move fails", unchecked, "move_over", "", nullptr, replace, "f:old"},
      // A new file never replaces one that appeared meanwhile.
      {"new", fresh, "", "", nullptr, "", "f:new"},
      {"new, a file appeared", fresh, "", "place_new", replace_target, create, "f:other"},
      {"new, not placed", fresh, "place_new", "", nullptr, create, ""},
      {"new, flush fails", fresh, "flush", "", nullptr, write, ""},
      {"new, close fails", fresh, "close", "", nullptr, write, ""},
      {"new, folder flush fails", fresh, "flush_folder", "", nullptr, write, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    EXPECT_EQ(run(folder, c, write_new), c.message);
    EXPECT_EQ(folder.listing(), c.names);
  }
}

TEST(Replacement, TakesItsStepsInOrder) {
  const struct {
    Case shape;
    std::string steps;
  } cases[] = {
      {{"exchanged", exchanged, "", "", nullptr, "", ""},
       "create write before_flush flush before_placing look_at_target exchange close look_back flush_folder "
       "remove_own_name"},
      {{"traded back", exchanged, "", "exchange", append_to_target, "", ""},
       "create write before_flush flush before_placing look_at_target exchange close look_back trade_back "
       "remove_own_name"},
      {{"moved", moved, "", "", nullptr, "", ""},
       "create write before_flush flush before_placing look_at_target exchange move_over close flush_folder"},
      {{"unchecked", unchecked, "", "", nullptr, "", ""},
       "create write before_flush flush before_placing exchange move_over close flush_folder"},
      {{"new", fresh, "", "", nullptr, "", ""},
       "create write before_flush flush before_placing place_new close flush_folder"},
      {{"new, folder flush fails", fresh, "flush_folder", "", nullptr, "", ""},
       "create write before_flush flush before_placing place_new close flush_folder remove_target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape.name);
    Folder folder;
    // A source the system did not open goes through write.
    test::MemorySource source("new");
    run(folder, c.shape, [&](stamp::Sink& sink) { sink.copy(source, 0, 3); });
    std::string steps;
    for (const std::string& step : folder.calls) steps += (steps.empty() ? "" : " ") + step;
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
