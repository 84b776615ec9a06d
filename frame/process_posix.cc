#include "frame/process_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "frame/line_buffer.h"
#include "frame/process.h"
#include "frame/write_all.h"

namespace frame {
namespace {

// A write of up to PIPE_BUF bytes to a pipe is never interleaved with
// another's; a file opened for appending takes any write whole.
constexpr std::size_t kChunk = PIPE_BUF;

void write_to_standard_error(std::string_view bytes) { posix::write_to(STDERR_FILENO, bytes); }

// The send timeout (SO_SNDTIMEO) of the socket `fd` in milliseconds, rounded
// up; -1 for none: not set, or not a socket.
int send_timeout_ms(int fd) {
  timeval timeout{};
  socklen_t size = sizeof timeout;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size) != 0) return -1;
  const long long ms = timeout.tv_sec * 1000LL + (timeout.tv_usec + 999) / 1000;
  return ms == 0 ? -1 : static_cast<int>(std::min<long long>(ms, INT_MAX));
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

bool posix::write_to(int fd, std::string_view bytes) {
  return write_all(bytes.data(), bytes.size(), [fd](const char* part, std::size_t size) {
    ssize_t written = 0;
    do written = ::write(fd, part, size);
    while (written < 0 && (errno == EINTR || waited_for_room(fd, errno)));
    return written;
  });
}

bool posix::waited_for_room(int fd, int error) {
  // Standard output can be a non-blocking socket or pipe that the caller
  // shares with the program (a server handing over its client's socket):
  // a full one is a slow reader, not a failure, unless it has taken nothing
  // for as long as its send timeout allows.
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  const int timeout = send_timeout_ms(fd);
  // A blocking socket gives EAGAIN only once its send timeout has passed.
  if (timeout >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  pollfd room{fd, POLLOUT, 0};
  int ready = 0;
  do ready = ::poll(&room, 1, timeout < 0 ? -1 : milliseconds_until(deadline));
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

const std::string_view kLineEnd = "\n";

void write_standard_error(std::initializer_list<std::string_view> parts) {
  LineBuffer<kChunk> buffer(kLineEnd, write_to_standard_error);
  for (const std::string_view part : parts) buffer.append(part);
  buffer.flush();
}

bool write_standard_output(std::string_view bytes) { return posix::write_to(STDOUT_FILENO, bytes); }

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
