#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tag {

inline constexpr std::size_t kWindowSize = 100;
inline constexpr std::string_view kMarker = "PROD";

using TagWindow = std::array<char, kWindowSize>;

/// The position of the last marker that lies wholly inside the window, or -1.
/// Every position is tested, so the cost does not depend on where it is.
int find_last_marker(const TagWindow& window);

/// What prodtag renders of a file whose last bytes are `window`: the bytes
/// from its last marker to its end, or nothing when it holds no marker.
std::optional<std::string_view> tag_text(const TagWindow& window);

}  // namespace tag
