// Processor faults as signals. Each is reported from its handler, which runs
// on a stack of its own so that a stack overflow can be reported too, with
// async-signal-safe calls only:
//
//   signal               cause                               message
//   SIGSEGV, SIGBUS      address near the stack pointer      "Stack Overflow"
//                        any other address                   "Access Violation"
//   SIGFPE               FPE_INTDIV                          "Integer Divide by Zero"
//                        FPE_FLTDIV                          "Float Divide by Zero"
//                        anything else                       "Win32 Exception"
//   SIGILL               any                                 "Win32 Exception"

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "frame/error_line.h"
#include "frame/faults.h"

namespace frame {
namespace {

// A fault this close to the stack pointer is the stack running out: a push, a
// call, or a touch of a frame that was just made too big.
constexpr std::uintptr_t kStackReach = 64 * 1024;

alignas(16) char signal_stack[64 * 1024];

std::uintptr_t stack_pointer(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

Fault classify(int signal, const siginfo_t* info, const void* context) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: {
      const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
      const std::uintptr_t sp = stack_pointer(context);
      const bool near_sp = sp != 0 && address + kStackReach >= sp && address <= sp + kStackReach;
      return near_sp ? Fault::stack_overflow : Fault::access_violation;
    }
    case SIGFPE:
      if (info->si_code == FPE_INTDIV) return Fault::int_divide_by_zero;
      if (info->si_code == FPE_FLTDIV) return Fault::float_divide_by_zero;
      return Fault::other;
    default: return Fault::other;
  }
}

void on_fault(int signal, siginfo_t* info, void* context) { fail_with(fault_message(classify(signal, info, context))); }

}  // namespace

void catch_faults() {
  stack_t stack{};
  stack.ss_sp = signal_stack;
  stack.ss_size = sizeof signal_stack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
}

}  // namespace frame
