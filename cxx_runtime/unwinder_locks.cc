// The four thread-library functions that the compiler's unwinder calls, so
// that the plugin and the programs carry no thread library.
//
// The unwinder finds a function's unwind tables under a lock, and sets up its
// lock and its register table once. The thread library's own functions
// allocate a TLS slot and a record for the calling thread on first use and
// never free them; NSIS loads the plugin anew for every call, so that cost
// was paid at every call until the installer ran out of TLS slots, and the
// library is a tenth of a program that never starts a thread. These
// take nothing: a once flag and a lock are a word each, waited on by
// yielding the processor, which is enough for a lock held over a table
// search.
//
// Their types and initial values are the thread library's, which the
// unwinder was compiled against.

#include <pthread.h>

#include <atomic>

#include "frame/win32.h"

namespace {

constexpr pthread_once_t kNotRun = PTHREAD_ONCE_INIT;
constexpr pthread_once_t kRunning = kNotRun + 1;
constexpr pthread_once_t kRun = kNotRun + 2;

constexpr pthread_mutex_t kUnlocked = PTHREAD_MUTEX_INITIALIZER;
constexpr pthread_mutex_t kLocked = kUnlocked + 2;

}  // namespace

extern "C" {

int pthread_once(pthread_once_t* once, void (*function)()) {
  std::atomic_ref<pthread_once_t> state(*once);
  for (;;) {
    pthread_once_t seen = state.load(std::memory_order_acquire);
    if (seen == kRun) return 0;
    if (seen == kNotRun && state.compare_exchange_strong(seen, kRunning, std::memory_order_acquire)) {
      function();
      state.store(kRun, std::memory_order_release);
      return 0;
    }
    Sleep(0);  // another thread runs the function: let it finish
  }
}

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t*) {
  std::atomic_ref<pthread_mutex_t>(*mutex).store(kUnlocked, std::memory_order_release);
  return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  std::atomic_ref<pthread_mutex_t> state(*mutex);
  for (pthread_mutex_t seen = kUnlocked; !state.compare_exchange_weak(seen, kLocked, std::memory_order_acquire);
       seen = kUnlocked)
    Sleep(0);
  return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  std::atomic_ref<pthread_mutex_t>(*mutex).store(kUnlocked, std::memory_order_release);
  return 0;
}

}  // extern "C"
