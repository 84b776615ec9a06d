// Processor faults inside a plugin call, caught in the installer's process
// without touching anything of the installer's.
//
// On 32-bit Windows every thread has a chain of exception handlers, one link
// per guarded frame, whose head the thread's information block holds. A
// fault is offered to the links from the newest on, so a handler linked for
// the length of one call sees only what arises inside that call and what
// nothing inside it handled: first-chance exceptions that the system's own
// libraries raise and handle never reach it, nor does anything on another
// thread. That is the frame-based form of what a compiler's __try/__except
// does (which GCC does not offer); a vectored handler would see every
// first-chance exception of the whole process, and the top-level filter is
// the process's, and the installer's, to set.
//
// On a fault the handler first lets the handlers linked inside ours clean up
// (RtlUnwind, as __except does), then resumes at run_guarded's own frame
// with the state __builtin_setjmp saved there. The body's C++ destructors do
// not run (the DWARF unwinder cannot cross the dispatcher's frames): the
// caller releases what the body held.

#include "plugin/fault_guard_win32.h"

#include "frame/win32.h"

namespace plugin {
namespace {

// One link of the thread's chain, on run_guarded's stack. The system reads
// only the first part; the rest is ours, found from the link's address.
struct Guard {
  EXCEPTION_REGISTRATION_RECORD link;
  void* resume[5];              // __builtin_setjmp's buffer: five words
  volatile std::uint32_t code;  // written by the handler, read after the jump back
};

// The head of the chain is the first word of the thread's information block,
// which the fs segment addresses on 32-bit Windows.
EXCEPTION_REGISTRATION_RECORD* chain_head() {
  EXCEPTION_REGISTRATION_RECORD* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void set_chain_head(EXCEPTION_REGISTRATION_RECORD* head) {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

EXCEPTION_DISPOSITION NTAPI on_exception(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
  // Called again while an unwind passes through: nothing to do then.
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  Guard* guard = static_cast<Guard*>(frame);
  guard->code = record->ExceptionCode;
  RtlUnwind(frame, nullptr, record, nullptr);
  __builtin_longjmp(guard->resume, 1);
}

}  // namespace

// Not inlined: __builtin_setjmp needs a frame of its own, which the longjmp
// returns to.
__attribute__((noinline)) std::optional<std::uint32_t> run_guarded(void (*body)(void*), void* context) {
  Guard guard{};
  guard.link.Handler = on_exception;
  guard.link.Next = chain_head();
  if (__builtin_setjmp(guard.resume) == 0) {
    set_chain_head(&guard.link);
    body(context);
    set_chain_head(guard.link.Next);
    return std::nullopt;
  }
  // Back from the handler: the links inside ours are gone, ours goes now.
  set_chain_head(guard.link.Next);
  return guard.code;
}

}  // namespace plugin
