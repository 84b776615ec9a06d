#pragma once

// The stamped file's bytes, from a plan: its CheckSum, the proof that the
// reader takes back the tag from it, and its writing.

#include <cstdint>
#include <string_view>

#include "stamp/files.h"
#include "stamp/plan.h"

namespace stamp {

/// The CheckSum of the stamped file, its field at `field`: updated from
/// `old`, the one `source` holds, when that one can be right, else computed
/// anew over the stamped file.
std::uint32_t stamped_checksum(Source& source, const Plan& plan, std::uint64_t field, std::uint32_t old);

/// Reads the stamped file's last bytes as prodtag does and raises unless they
/// give exactly `tag` and CR LF, or the file would be shorter than prodtag's
/// window.
void prove_round_trip(Source& source, const Plan& plan, std::string_view name, std::string_view tag);

/// The last position of the range from `first` to `last`, both included, of
/// a stamped file of `size` bytes: a `last` past the end is the end. Raises
/// outside_stamped_file() for a `first` past the end.
std::uint64_t last_in_range(std::uint64_t size, std::uint64_t first, std::uint64_t last);

/// Writes the stamped file's bytes from position `first` to `last`, both
/// included, into `sink`: the same bytes as that slice of the whole stamped
/// file. Positions past its end are none of its bytes.
void write_stamped_range(Source& source, const Plan& plan, std::uint64_t first, std::uint64_t last, Sink& sink);

/// Writes the whole stamped file into `sink`.
void write_stamped(Source& source, const Plan& plan, Sink& sink);

}  // namespace stamp
