#include "install/marker.h"

#include <cstring>

namespace install {

int find_last_marker(const TagWindow& window) {
  int position = -1;
  for (std::size_t i = 0; i + kMarker.size() <= window.size(); ++i) {
    if (std::memcmp(window.data() + i, kMarker.data(), kMarker.size()) == 0) position = static_cast<int>(i);
  }
  return position;
}

}  // namespace install
