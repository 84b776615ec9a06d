#include "stamp/c/pipe_signal_posix.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace stamp {
namespace {

sigset_t pipe_signal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  return signals;
}

bool pipe_signal_pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

PipeSignalHeld::PipeSignalHeld() {
  const sigset_t signals = pipe_signal();
  pthread_sigmask(SIG_BLOCK, &signals, &caller_mask_);
  // Pending now means the caller had it blocked: that one is the caller's.
  was_pending_ = pipe_signal_pending();
}

PipeSignalHeld::~PipeSignalHeld() {
  const int error = errno;
  if (!was_pending_ && pipe_signal_pending()) {
    const sigset_t signals = pipe_signal();
    const timespec no_wait{};
    while (sigtimedwait(&signals, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
  errno = error;
}

}  // namespace stamp
