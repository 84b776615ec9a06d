#pragma once

// Taking a stamp out again, planned as a stamp is and written the same way.
//
//   the file                     the plan
//   signed, a tag attribute      the signature without its tag attributes, in
//                                an entry padded with zeros to a multiple of 8
//                                bytes that its length counts, as signing tools
//                                write it; the table's Size and the CheckSum
//                                to match
//   unsigned, a stamp at its end the bytes before the stamp, the CheckSum (if
//                                it keeps one) to match
//   neither                      "'FILE' has no stamp to remove"
//
// Of a file whose signature was in DER in an entry padded so, and whose
// CheckSum held, that is the file before its first stamp, byte for byte.

#include "stamp/files.h"
#include "stamp/plan.h"

namespace stamp {

/// Plans the file that `file`, prepared from `source`, was before it was
/// stamped, and proves that it holds no stamp. Raises frame::Error for a
/// file without a stamp, or one whose result would still end with one.
Plan plan_removal(Source& source, const PreparedFile& file);

}  // namespace stamp
