#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace install {

inline constexpr std::size_t kWindowSize = 100;
inline constexpr std::string_view kMarker = "PROD";

using TagWindow = std::array<char, kWindowSize>;

/// The position of the last marker that lies wholly inside the window, or -1.
/// Every position is tested, so the cost does not depend on where it is.
int find_last_marker(const TagWindow& window);

}  // namespace install
