// The C++ runtime's exception state, exception memory and guards of local
// statics, replaced so that a load of the plugin takes nothing it keeps, and
// so that neither the plugin nor the programs carry a thread library.
//
// NSIS loads the plugin for a call and frees it afterwards, and whatever a
// load takes and does not give back adds up in the installer's process. The
// library's own versions take such things: its exception state is
// thread-local, which brings a thread library that allocates a TLS slot and
// a record per thread on first use and frees neither; its exception memory
// comes with an emergency pool that is allocated at every load and never
// freed; its guards wait on the thread library's condition variables. TLS
// slots run out after about a thousand loads, and the installer dies. In the
// programs the same pieces are a tenth of their size.
//
// Here the state is one per process. The programs run their command on one
// thread. The installer calls its plugins one at a time: its stack of
// strings and its variables are one per process, which two calls at once
// would corrupt anyway. Between calls the state is empty, since every
// exception is caught inside the call.
//
// Defining these keeps the linker from taking the library's objects from its
// archive. Should a program or the plugin ever need one of their other
// functions, the linker takes the object again, and with link-time
// optimisation says nothing of the definitions that it then holds twice:
// the tests of the sizes and of the plugin's ten thousand calls are what
// notice.

#include <cxxabi.h>
#include <unwind.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "frame/win32.h"

namespace {

// The header that the library puts before every exception object, as this
// compiler's library lays it out (its internal __cxa_refcounted_exception):
// only its size matters here, and that the allocation starts zeroed.
struct ExceptionHeader {
  int reference_count;
  struct {
    void* type;
    void* destructor;
    void* unexpected_handler;
    void* terminate_handler;
    void* next_exception;
    int handler_count;
    int handler_switch_value;
    const void* action_record;
    const void* language_specific_data;
    std::uintptr_t catch_temp;
    void* adjusted_pointer;
    _Unwind_Exception unwind_header;
  } exception;
};
constexpr std::size_t kHeaderSize = sizeof(ExceptionHeader);

// Room for one exception when the heap has none left, so that running out of
// memory can still be raised and reported.
alignas(_Unwind_Exception) char reserve[kHeaderSize + 128];
bool reserve_in_use = false;

void* take_reserve(std::size_t size) {
  if (reserve_in_use || size > sizeof reserve) return nullptr;
  reserve_in_use = true;
  return reserve;
}

}  // namespace

namespace __cxxabiv1 {

// The exceptions caught and not yet finished, newest first, and the number
// raised and not yet caught.
struct __cxa_eh_globals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

namespace {

__cxa_eh_globals globals;

}  // namespace

extern "C" {

__cxa_eh_globals* __cxa_get_globals() noexcept { return &globals; }

__cxa_eh_globals* __cxa_get_globals_fast() noexcept { return &globals; }

void* __cxa_allocate_exception(std::size_t size) noexcept {
  void* block = std::malloc(kHeaderSize + size);
  if (block == nullptr) block = take_reserve(kHeaderSize + size);
  if (block == nullptr) std::terminate();
  std::memset(block, 0, kHeaderSize);
  return static_cast<char*>(block) + kHeaderSize;
}

void __cxa_free_exception(void* object) noexcept {
  char* const block = static_cast<char*>(object) - kHeaderSize;
  if (block == reserve)
    reserve_in_use = false;
  else
    std::free(block);
}

// A guard's first byte says that its static is initialized; its second word
// that some thread is initializing it now.
int __cxa_guard_acquire(__guard* guard) {
  auto* const words = reinterpret_cast<std::uint32_t*>(guard);
  std::atomic_ref<std::uint32_t> done(words[0]), busy(words[1]);
  for (;;) {
    if (done.load(std::memory_order_acquire) != 0) return 0;
    std::uint32_t idle = 0;
    if (busy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) {
      if (done.load(std::memory_order_acquire) == 0) return 1;
      busy.store(0, std::memory_order_release);
      return 0;
    }
    Sleep(0);  // another thread initializes it: let that thread finish
  }
}

void __cxa_guard_release(__guard* guard) noexcept {
  auto* const words = reinterpret_cast<std::uint32_t*>(guard);
  std::atomic_ref<std::uint32_t>(words[0]).store(1, std::memory_order_release);
  std::atomic_ref<std::uint32_t>(words[1]).store(0, std::memory_order_release);
}

void __cxa_guard_abort(__guard* guard) noexcept {
  std::atomic_ref<std::uint32_t>(reinterpret_cast<std::uint32_t*>(guard)[1]).store(0, std::memory_order_release);
}

}  // extern "C"

}  // namespace __cxxabiv1
