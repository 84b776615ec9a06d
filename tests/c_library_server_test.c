/* libprodtag-stamp as a server in C uses it: SIGPIPE at its default
 * disposition, as a C server has it, and clients that go or stall.
 * - a pipe without a reader and a socket whose peer has closed: the write
 *   fails with PRODTAG_STAMP_WRITE_FAILED, the process lives on, and the
 *   caller's signal mask, disposition and pending SIGPIPE are as they were;
 * - a socket with a send timeout whose peer takes nothing: the write fails
 *   after the timeout, blocking or not; one without a timeout is waited for;
 * - a prepared file written over, cut or grown: refused before anything is
 *   written; one replaced by rename is still the prepared one.
 *   c_library_server_test FOLDER   (FOLDER holds signed.exe and large.bin) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "prodtag_stamp.h"
#include "c_checks.h"

/* The plan of TAG for NAME in the folder, prepared from a descriptor or from
 * its bytes; NULL (and a failure counted) if it cannot be made. */
static prodtag_stamp_plan *plan_for(const char *name, int from_bytes, prodtag_stamp_file **file) {
  char message[512];
  prodtag_stamp_plan *plan = NULL;
  int fd = open(path_of(name), O_RDONLY), code;
  if (from_bytes) {
    struct stat facts;
    char *bytes;
    fstat(fd, &facts);
    bytes = malloc((size_t)facts.st_size);
    CHECK(pread(fd, bytes, (size_t)facts.st_size, 0) == facts.st_size, "read %s", name);
    code = prodtag_stamp_prepare_bytes(bytes, (size_t)facts.st_size, name, file, message, sizeof message);
    free(bytes);
  } else {
    code = prodtag_stamp_prepare_fd(fd, path_of(name), file, message, sizeof message);
  }
  close(fd);
  CHECK(code == PRODTAG_STAMP_OK, "prepare %s: %s", name, message);
  if (code != PRODTAG_STAMP_OK) return NULL;
  code = prodtag_stamp_plan_create(*file, "PROD server", 11, &plan, message, sizeof message);
  CHECK(code == PRODTAG_STAMP_OK, "plan %s: %s", name, message);
  return plan;
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int same_signals(const sigset_t *a, const sigset_t *b) {
  int signal;
  for (signal = 1; signal < NSIG; signal++)
    if (sigismember(a, signal) != sigismember(b, signal)) return 0;
  return 1;
}

static int pipe_signal_pending(void) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE);
}

/* Outputs whose reader has gone: the write end of each, ready to write. */
static int pipe_without_reader(void) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  return fds[1];
}

static int socket_of_closed_peer(void) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  close(fds[1]);
  return fds[0];
}

/* A loopback TCP connection: the client end, its server end in `peer`. Its
 * buffers are small, so that a peer that takes nothing fills them long
 * before the file's end. */
static int tcp_pair(int *peer) {
  struct sockaddr_in address;
  socklen_t size = sizeof address;
  const int buffer = 65536;
  int listener = socket(AF_INET, SOCK_STREAM, 0), client = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, (struct sockaddr *)&address, &size) != 0 ||
      connect(client, (struct sockaddr *)&address, sizeof address) != 0)
    return -1;
  *peer = accept(listener, NULL, NULL);
  close(listener);
  return client;
}

/* Each output whose reader has gone, from plans that copy the file by the
 * kernel (descriptor) and through the process (bytes), with SIGPIPE
 * unblocked and then blocked by the caller. */
static void departed_readers(void) {
  static const struct {
    const char *what;
    int (*open_output)(void);
  } outputs[] = {{"a pipe without a reader", pipe_without_reader},
                 {"a socket whose peer closed", socket_of_closed_peer}};
  struct sigaction default_action, action_after;
  sigset_t pipe_only, mask_before, mask_after;
  size_t o;
  int from_bytes, blocked;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, NULL);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  for (blocked = 0; blocked < 2; blocked++) {
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, NULL);
    for (o = 0; o < sizeof outputs / sizeof outputs[0]; o++) {
      for (from_bytes = 0; from_bytes < 2; from_bytes++) {
        prodtag_stamp_file *file = NULL;
        prodtag_stamp_plan *plan = plan_for("signed.exe", from_bytes, &file);
        char message[512] = "";
        int out = outputs[o].open_output(), code;
        const char *where = from_bytes ? "bytes" : "descriptor";
        pthread_sigmask(SIG_SETMASK, NULL, &mask_before);
        code = prodtag_stamp_write_range(plan, 0, UINT64_MAX, out, message, sizeof message);
        pthread_sigmask(SIG_SETMASK, NULL, &mask_after);
        sigaction(SIGPIPE, NULL, &action_after);
        CHECK(code == PRODTAG_STAMP_WRITE_FAILED && strcmp(message, "Cannot write file '-'") == 0,
              "%s (%s, SIGPIPE %s): code %d: %s", outputs[o].what, where, blocked ? "blocked" : "unblocked", code,
              message);
        CHECK(same_signals(&mask_before, &mask_after), "%s (%s): the caller's mask changed", outputs[o].what, where);
        CHECK(action_after.sa_handler == SIG_DFL, "%s (%s): SIGPIPE's disposition changed", outputs[o].what, where);
        CHECK(!pipe_signal_pending(), "%s (%s, SIGPIPE %s): the library's SIGPIPE left pending", outputs[o].what, where,
              blocked ? "blocked" : "unblocked");
        close(out);
        prodtag_stamp_plan_free(plan);
        prodtag_stamp_file_free(file);
      }
    }
  }
  /* A SIGPIPE of the caller's own, pending when the call begins, is still
   * pending after it: the library takes only the one it made. */
  raise(SIGPIPE);
  {
    prodtag_stamp_file *file = NULL;
    prodtag_stamp_plan *plan = plan_for("signed.exe", 0, &file);
    const struct timespec zero = {0, 0};
    int out = pipe_without_reader();
    CHECK(prodtag_stamp_write_range(plan, 0, UINT64_MAX, out, NULL, 0) == PRODTAG_STAMP_WRITE_FAILED,
          "a pipe without a reader, a SIGPIPE pending");
    CHECK(pipe_signal_pending(), "the caller's pending SIGPIPE was taken");
    while (sigtimedwait(&pipe_only, NULL, &zero) == SIGPIPE) continue;
    close(out);
    prodtag_stamp_plan_free(plan);
    prodtag_stamp_file_free(file);
  }
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, NULL);
}

/* A client that takes nothing, on a socket with a send timeout of 1 s,
 * blocking and non-blocking: the call fails within a few seconds rather
 * than waiting for ever. (A bound on a failure, not a measure of speed.) */
static void stalled_clients(void) {
  const struct timeval second = {1, 0};
  int from_bytes, non_blocking;
  alarm(120); /* a call that never returns ends the test, with a signal */
  for (non_blocking = 0; non_blocking < 2; non_blocking++) {
    for (from_bytes = 0; from_bytes < 2; from_bytes++) {
      prodtag_stamp_file *file = NULL;
      prodtag_stamp_plan *plan = plan_for("large.bin", from_bytes, &file);
      char message[512] = "";
      int peer = -1, client = tcp_pair(&peer), code;
      double began;
      CHECK(client >= 0 && peer >= 0, "a loopback connection");
      setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
      if (non_blocking) fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
      began = seconds_now();
      code = prodtag_stamp_write_range(plan, 0, UINT64_MAX, client, message, sizeof message);
      CHECK(code == PRODTAG_STAMP_WRITE_FAILED && strcmp(message, "Cannot write file '-'") == 0,
            "a stalled client (%s, %s socket): code %d: %s", from_bytes ? "bytes" : "descriptor",
            non_blocking ? "non-blocking" : "blocking", code, message);
      CHECK(seconds_now() - began < 10, "a stalled client (%s, %s socket) held the call %.1f s",
            from_bytes ? "bytes" : "descriptor", non_blocking ? "non-blocking" : "blocking", seconds_now() - began);
      close(client), close(peer);
      prodtag_stamp_plan_free(plan);
      prodtag_stamp_file_free(file);
    }
  }
  alarm(0);
}

/* A reader that takes everything, however late. */
typedef struct {
  int fd;
  unsigned long long taken;
} drain;

static void *take_all(void *argument) {
  drain *d = argument;
  char buffer[65536];
  ssize_t n;
  while ((n = read(d->fd, buffer, sizeof buffer)) > 0) d->taken += (unsigned long long)n;
  return NULL;
}

/* Without a send timeout a full non-blocking socket is waited for, as long
 * as its reader takes. */
static void slow_client(void) {
  int from_bytes;
  for (from_bytes = 0; from_bytes < 2; from_bytes++) {
    prodtag_stamp_file *file = NULL;
    prodtag_stamp_plan *plan = plan_for("large.bin", from_bytes, &file);
    drain reader = {-1, 0};
    pthread_t thread;
    char message[512] = "";
    int client = tcp_pair(&reader.fd), code;
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    pthread_create(&thread, NULL, take_all, &reader);
    code = prodtag_stamp_write_range(plan, 0, UINT64_MAX, client, message, sizeof message);
    close(client);
    pthread_join(thread, NULL);
    CHECK(code == PRODTAG_STAMP_OK && reader.taken == prodtag_stamp_length(plan),
          "a reader without a timeout (%s): code %d, %llu bytes taken: %s", from_bytes ? "bytes" : "descriptor", code,
          reader.taken, message);
    close(reader.fd);
    prodtag_stamp_plan_free(plan);
    prodtag_stamp_file_free(file);
  }
}

/* Changes made to the prepared file in place, each refused. */
static void write_over(int fd) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {978307200, 0}}; /* another time, whatever the clock's grain */
  CHECK(pwrite(fd, "other bytes", 11, 100) == 11, "write over");
  futimens(fd, times);
}
static void cut(int fd) { CHECK(ftruncate(fd, 1000) == 0, "truncate"); }
static void grow(int fd) { CHECK(lseek(fd, 0, SEEK_END) > 0 && write(fd, "more", 4) == 4, "append"); }

/* A prepared file written over in place, cut, or grown, is refused before
 * a byte is written or read; one replaced by rename is still the file
 * prepared and gives the whole stamp of it, as before. */
static void changed_files(void) {
  static const struct {
    const char *what;
    void (*change)(int fd);
  } changes[] = {{"written over", write_over}, {"cut", cut}, {"grown", grow}, {"replaced by rename", NULL}};
  size_t c;
  for (c = 0; c < sizeof changes / sizeof changes[0]; c++) {
    char source[4200], expected_message[4400], message[512] = "", out_path[4200];
    prodtag_stamp_file *file = NULL;
    prodtag_stamp_plan *plan = NULL;
    struct stat before, after;
    int fd, out, code;
    snprintf(source, sizeof source, "%s", path_of("signed.exe"));
    snprintf(out_path, sizeof out_path, "%s", path_of("changed.out"));
    {
      /* A copy of signed.exe, prepared and planned, then written once. */
      char copy[8192];
      int in = open(source, O_RDONLY), to = open(path_of("changed.exe"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ssize_t n;
      while ((n = read(in, copy, sizeof copy)) > 0) CHECK(write(to, copy, (size_t)n) == n, "copy");
      close(in), close(to);
    }
    plan = plan_for("changed.exe", 0, &file);
    out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    CHECK(prodtag_stamp_write_range(plan, 0, UINT64_MAX, out, message, sizeof message) == PRODTAG_STAMP_OK,
          "before the change: %s", message);
    fstat(out, &before);
    close(out);
    if (changes[c].change) {
      fd = open(path_of("changed.exe"), O_WRONLY);
      changes[c].change(fd);
      close(fd);
    } else {
      char replacement[4200];
      snprintf(replacement, sizeof replacement, "%s", path_of("replacement.exe"));
      fd = open(replacement, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      CHECK(write(fd, "MZ another file", 15) == 15, "write the replacement");
      close(fd);
      CHECK(rename(replacement, path_of("changed.exe")) == 0, "rename");
    }
    out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    code = prodtag_stamp_write_range(plan, 0, UINT64_MAX, out, message, sizeof message);
    fstat(out, &after);
    close(out);
    snprintf(expected_message, sizeof expected_message, "File '%s' changed since it was prepared",
             path_of("changed.exe"));
    if (changes[c].change)
      CHECK(code == PRODTAG_STAMP_READ_FAILED && strcmp(message, expected_message) == 0 && after.st_size == 0,
            "a prepared file %s: code %d, %lld bytes written: %s", changes[c].what, code, (long long)after.st_size,
            message);
    else
      CHECK(code == PRODTAG_STAMP_OK && after.st_size == before.st_size, "a prepared file %s: code %d: %s",
            changes[c].what, code, message);
    {
      /* Read into a buffer, the same. */
      static char bytes[1 << 16];
      size_t got = 1;
      code = prodtag_stamp_read_range(plan, 0, bytes, sizeof bytes, &got, message, sizeof message);
      if (changes[c].change)
        CHECK(code == PRODTAG_STAMP_READ_FAILED && strcmp(message, expected_message) == 0 && got == 0,
              "a prepared file %s, read: code %d, %zu bytes: %s", changes[c].what, code, got, message);
      else
        CHECK(code == PRODTAG_STAMP_OK && got == (size_t)before.st_size, "a prepared file %s, read: code %d: %s",
              changes[c].what, code, message);
    }
    prodtag_stamp_plan_free(plan);
    prodtag_stamp_file_free(file);
    unlink(out_path);
  }
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  snprintf(folder, sizeof folder, "%s", argv[1]);
  departed_readers();
  stalled_clients();
  slow_client();
  changed_files();
  printf("%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
