#pragma once

// The stamped file's bytes, from a plan: its CheckSum, the proof that the
// reader takes back the tag from it, and its writing.

#include <string_view>

#include "stamp/files.h"
#include "stamp/plan.h"

namespace stamp {

/// Computes the CheckSum that the plan still owes over the stamped file and
/// adds it to the patches.
void settle_checksum(Source& source, Plan& plan);

/// Reads the stamped file's last 100 bytes as prodtag does and raises unless
/// they give exactly `tag` and CR LF, or the file would be shorter than 100
/// bytes.
void prove_round_trip(Source& source, const Plan& plan, std::string_view name, std::string_view tag);

/// Writes the stamped file into `sink`.
void write_stamped(Source& source, const Plan& plan, Sink& sink);

}  // namespace stamp
