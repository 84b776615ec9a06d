#pragma once

// SIGPIPE held back from the library's writes to its caller's descriptors.
// A write to a pipe without a reader, or to a socket whose peer has gone,
// raises SIGPIPE in the writing thread, and at its default disposition that
// ends the process: a server in C would end with one departed client. The
// library must neither depend on nor change how its caller disposes of
// signals, so while a PipeSignalHeld lives SIGPIPE is blocked in this thread
// only (such a write then fails with EPIPE, reported like any other), and
// when it ends the SIGPIPE that those writes left pending is taken, unless
// one was pending before, and the caller's mask is put back.

#include <signal.h>

namespace stamp {

class PipeSignalHeld {
 public:
  PipeSignalHeld();
  ~PipeSignalHeld();
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t caller_mask_;
  bool was_pending_;
};

}  // namespace stamp
