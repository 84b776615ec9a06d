#pragma once

#include "frame/arg_vector.h"

namespace stamp {

/// prodtag-stamp [-o OUTPUT] FILE TAG: stamps TAG into FILE so that prodtag
/// reads it back exactly, keeping an Authenticode signature valid. FILE is
/// replaced, or the stamped copy goes to OUTPUT ("-": standard output).
/// Returns 0, or 1 where --expect --json finds FILE without the tag; every
/// failure raises an Error before anything is replaced.
int run(frame::ArgVector args);

}  // namespace stamp
