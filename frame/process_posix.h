#pragma once

// The one whole write to a descriptor on Linux.

#include <string_view>

namespace frame::posix {

/// Writes all of `bytes` to `fd`, going on after interruptions and partial
/// writes, and waiting where `fd` is non-blocking and full; false when a
/// write fails.
bool write_to(int fd, std::string_view bytes);

/// Whether a write to `fd` failed only because `fd` is non-blocking and full
/// (`error` is the write's errno); if so, waits until it takes bytes again.
/// A socket's send timeout (SO_SNDTIMEO) bounds the wait: false when it
/// passes with no room, or when a blocking socket's write gave up for it.
bool waited_for_room(int fd, int error);

}  // namespace frame::posix
