#pragma once

// A plan's file written to where it goes, by every action that writes one.

#include <cstdint>
#include <memory>
#include <string_view>

#include "stamp/destination.h"
#include "stamp/files.h"
#include "stamp/plan.h"

namespace stamp {

/// Opens `destination` at `name` for `source`, the file named `file`, writes
/// the bytes `first` to `last` of the file that `plan` makes, and gives the
/// sink to commit: once the source is closed, where the destination is FILE
/// itself. Raises, before any commit, the destination's failures, and when
/// FILE was written by another program meanwhile.
std::unique_ptr<Sink> write_plan(Source& source, std::string_view file, const Plan& plan, std::uint64_t first,
                                 std::uint64_t last, Destination destination, std::string_view name);

}  // namespace stamp
