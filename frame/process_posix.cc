#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "frame/line_buffer.h"
#include "frame/process.h"

namespace frame {
namespace {

// A write of up to PIPE_BUF bytes to a pipe is never interleaved with
// another's; a file opened for appending takes any write whole.
constexpr std::size_t kChunk = PIPE_BUF;

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_standard_error(std::initializer_list<std::string_view> parts) {
  LineBuffer<kChunk> buffer("\n", write_all);
  for (const std::string_view part : parts) buffer.append(part);
  buffer.flush();
}

void ignore_write_signals() {
  // A pipe whose reader has gone, or a file at the file-size limit, as the
  // tag file or as standard error, is a failed write like any other, as on
  // Windows, and is reported.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal : {SIGPIPE, SIGXFSZ}) sigaction(signal, &ignore, nullptr);
}

void exit_process(int status) { std::_Exit(status); }

}  // namespace frame
