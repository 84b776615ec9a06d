/*
 * Checks that find_last_marker gives the offset of the last complete, upper-case PROD in a window,
 * or -1 when there is none.
 */
#include "tag/marker.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fills the window with dots and copies each text in without its ending zero. Offset plus length
// must stay within the window, as memcpy checks nothing.
tag::TagWindow window_with(std::initializer_list<std::pair<std::size_t, const char*>> texts) {
  tag::TagWindow w;
  w.fill('.');
  for (auto [at, text] : texts) std::memcpy(w.data() + at, text, std::strlen(text));
  return w;
}

TEST(Marker, LastWholeMarkerInTheWindowWins) {
  struct Case {
    tag::TagWindow window;
    int expected;
  };
  const Case cases[] = {
      {window_with({}), -1},
      {window_with({{0, "PROD"}}), 0},
      {window_with({{96, "PROD"}}), 96},
      {window_with({{10, "PROD"}, {50, "PROD"}}), 50},
      {window_with({{0, "PRODPROD"}}), 4},
      {window_with({{0, "ROD"}}), -1},  // a marker straddling the window's start
      {window_with({{97, "PRO"}}), -1},
      {window_with({{5, "prod"}, {20, "Prod"}, {40, "PROd"}}), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(tag::find_last_marker(c.window), c.expected);
}

TEST(Marker, FoundAtEveryPositionAndNearMarkersNowhere) {
  for (std::size_t at = 0; at <= tag::kWindowSize - 4; ++at) {
    EXPECT_EQ(tag::find_last_marker(window_with({{at, "PROD"}})), static_cast<int>(at)) << at;
    // Each of these differs from PROD in a single letter, and together they cover all four letter
    // positions.
    for (const char* near : {"BROD", "PRID", "PROB", "PRGD", "QROD", "PSOD", "PROE", "OROD", "PQOD", "PROC"})
      EXPECT_EQ(tag::find_last_marker(window_with({{at, near}})), -1) << near << " at " << at;
  }
  // A marker after a near one, and one before a near one, in every lane.
  for (std::size_t at = 0; at + 8 <= tag::kWindowSize; ++at) {
    // The near marker must neither hide the real one before it nor, below, the one four bytes
    // after it.
    EXPECT_EQ(tag::find_last_marker(window_with({{at, "PRODPROB"}})), static_cast<int>(at)) << at;
    EXPECT_EQ(tag::find_last_marker(window_with({{at, "PROBPROD"}})), static_cast<int>(at + 4)) << at;
  }
}

}  // namespace
