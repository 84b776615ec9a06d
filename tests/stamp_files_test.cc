#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_stamp_files.h"
#include "memory_files.h"
#include "stamp/destination.h"
#include "stamp/refusal.h"

namespace {

using stamp::Destination;
using stamp::NameFacts;
using Kind = NameFacts::Kind;

// The route, or the refusal, that the facts at a name give.
std::string outcome(Destination destination, std::string_view name, const NameFacts& facts) {
  try {
    return std::string(test::FakeDestinations::route_name(stamp::choose_route(destination, name, facts)));
  } catch (const frame::Error& e) {
    return std::string(e.message());
  }
}

TEST(DestinationPolicy, ChoosesTheRouteFromWhatIsAtTheName) {
  const struct {
    Destination destination;
    NameFacts facts;
    std::string expected;
  } cases[] = {
      // FILE itself: replaced only while its name still leads to it.
      {Destination::replace, {Kind::regular, true}, "replace_source"},
      {Destination::replace, {Kind::regular, false}, "Cannot replace file 'f'"},
      {Destination::replace, {Kind::missing, false}, "Cannot replace file 'f'"},
      {Destination::replace, {Kind::other, false}, "Cannot replace file 'f'"},
      {Destination::replace, {Kind::directory, true}, "Cannot create file 'f'"},
      {Destination::replace, {Kind::unknown, false}, "Cannot create file 'f'"},
      {Destination::replace, {Kind::unknown, true}, "Cannot create file 'f'"},
      // OUTPUT.
      {Destination::file, {Kind::missing, false}, "new_file"},
      {Destination::file, {Kind::regular, false}, "replace_file"},
      {Destination::file, {Kind::regular, true}, "replace_source"},
      {Destination::file, {Kind::other, false}, "stream"},
      {Destination::file, {Kind::directory, false}, "Cannot create file 'f'"},
      {Destination::file, {Kind::unknown, false}, "Cannot create file 'f'"},
      // Standard output: never FILE itself, whatever it is.
      {Destination::standard_output, {Kind::other, false}, "standard_output"},
      {Destination::standard_output, {Kind::regular, false}, "standard_output"},
      {Destination::standard_output, {Kind::unknown, false}, "standard_output"},
      {Destination::standard_output, {Kind::regular, true}, "Cannot write file '-'"},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure is identified by one number: hundreds give the
    // destination, tens the kind, and units whether the name leads to the source.
    SCOPED_TRACE(static_cast<int>(c.destination) * 100 + static_cast<int>(c.facts.kind) * 10 + c.facts.is_source);
    EXPECT_EQ(outcome(c.destination, "f", c.facts), c.expected);
  }
}

TEST(DestinationPolicy, OpensTheRouteChosenAndNothingWhenRefused) {
  test::FakeDestinations files;
  files.names["out"] = {Kind::regular, false};
  files.names["dir"] = {Kind::directory, false};
  files.standard_output = {Kind::regular, true};

  auto sink = stamp::open_destination(Destination::file, "out", files);
  sink->write("abc", 3);
  sink->commit();
  EXPECT_EQ(files.calls, (std::vector<std::string>{"look out", "open replace_file out", "write 3", "commit"}));

  for (const auto& [destination, name] :
       {std::pair{Destination::file, "dir"}, {Destination::replace, "gone"}, {Destination::standard_output, "-"}}) {
    files.calls.clear();
    EXPECT_THROW(stamp::open_destination(destination, name, files), frame::Error);
    EXPECT_EQ(files.calls, std::vector<std::string>{"look " + std::string(name)}) << name;
  }
}

TEST(DestinationPolicy, RefusesASourceTheSystemDidNotOpen) {
  test::MemorySource source("bytes");
  try {
    stamp::open_destination(Destination::file, "out", source);
    FAIL() << "opened";
  } catch (const frame::Error& e) {
    EXPECT_EQ(e.message(), "Cannot create file 'out'");
  }
}

}  // namespace
