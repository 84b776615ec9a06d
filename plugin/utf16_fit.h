#pragma once

#include <cstddef>
#include <string_view>

namespace plugin {

/// The length in bytes of the longest start of `utf8` (well-formed UTF-8)
/// that ends at a whole character and whose UTF-16 form has at most `units`
/// units: all of it when it fits.
std::size_t utf16_fit(std::string_view utf8, std::size_t units);

}  // namespace plugin
