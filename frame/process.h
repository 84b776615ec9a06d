#pragma once

#include <initializer_list>
#include <string_view>

namespace frame {

/// Writes `parts`, one after another, to standard error at once, with no
/// allocation and only a small buffer on the stack: safe in a signal handler
/// and with little stack left. Together they go out in one system call when
/// they fit into that buffer (4096 bytes on Linux, 512 on Windows, line ends
/// counted), so that a line never mixes with the writes of another process
/// sharing the stream; more take one call per buffer full. A line feed
/// reaches the handle as the platform's line end. A failed write is not
/// reported, and on Windows refuses every later byte.
void write_standard_error(std::initializer_list<std::string_view> parts);

inline void write_standard_error(std::string_view bytes) { write_standard_error({bytes}); }

/// The line end of text for people on this platform, as write_standard_error
/// ends its lines: "\n" on POSIX, "\r\n" on Windows.
extern const std::string_view kLineEnd;

/// Writes all of `bytes` to standard output as they are, going on after a
/// partial write; false when a write fails.
bool write_standard_output(std::string_view bytes);

/// From now on a write to a pipe without a reader, or beyond the caller's
/// file-size limit, fails as a write and ends nothing (POSIX: SIGPIPE and
/// SIGXFSZ are ignored). Windows raises no such signals.
void ignore_write_signals();

/// Ends the process with `status` at once. Nothing that a file stream still
/// buffers is written.
[[noreturn]] void exit_process(int status);

}  // namespace frame
