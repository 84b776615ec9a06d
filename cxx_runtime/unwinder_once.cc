// The thread-library function that the compiler's unwinder calls, so that
// the plugin and the programs carry no thread library.
//
// The unwinder sets up its register table once, through pthread_once. The
// thread library's own functions allocate a TLS slot and a record for the
// calling thread on first use and never free them; NSIS loads the plugin
// anew for every call, so that cost was paid at every call until the
// installer ran out of TLS slots, and the library is a tenth of a program
// that never starts a thread. This takes nothing: the once flag is a word,
// waited on by yielding the processor. (The unwinder's other calls into the
// thread library, its lock over the search of the unwind tables, went with
// that search: see unwind_tables.cc.)
//
// Its type and initial value are the thread library's, which the unwinder
// was compiled against.

#include <pthread.h>

#include <atomic>

#include "frame/win32.h"

namespace {

constexpr pthread_once_t kNotRun = PTHREAD_ONCE_INIT;
constexpr pthread_once_t kRunning = kNotRun + 1;
constexpr pthread_once_t kRun = kNotRun + 2;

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

}  // extern "C"
