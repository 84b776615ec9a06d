#pragma once

// What a file carries now, for --show: the tag that prodtag would read from
// it and where that tag sits.

#include <string>
#include <string_view>

#include "stamp/files.h"

namespace stamp {

/// One line, without its line end:
///   signature: TAG                          in the signature, at its end
///   signature, not last (stamp again): TAG  in the signature, no longer at its end
///   stamp: TAG                              an unsigned stamp
///   appended: TAG                           appended by other means
///   none                                    no tag prodtag would read
/// TAG is the tag as prodtag writes it, each control character shown as
/// \xNN. Raises frame::Error for a damaged PE file or a signature that
/// stamping refuses, as a stamp would.
std::string show_tag(Source& source, std::string_view name);

}  // namespace stamp
