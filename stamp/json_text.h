#pragma once

#include <string>
#include <string_view>

namespace stamp {

/// `bytes` as a JSON string, quotes included, that gives back every byte:
/// well-formed UTF-8 as it stands, '"', '\' and control characters escaped,
/// and each byte outside well-formed UTF-8 as a lone low surrogate,
/// \udc80 to \udcff for 0x80 to 0xFF (as Python's "surrogateescape" error
/// handler reads and writes them).
std::string json_string(std::string_view bytes);

}  // namespace stamp
