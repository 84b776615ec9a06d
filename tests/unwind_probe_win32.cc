// The unwinder of the Windows programs' C++ runtime on frames that the
// compiler describes in expressions: a frame that realigns its stack and
// keeps its arguments' address in a register (as the programs' main does),
// here for an allocation on its stack, passes an exception on to another
// such frame, which catches it (its line on standard output); then main throws one that nothing catches, and
// terminate says what was thrown, once the unwinder has found the end of
// the stack.

#include <cstdio>
#include <exception>

namespace {

struct Trouble : std::exception {
  const char* what() const noexcept override { return "nobody caught this"; }
};

__attribute__((noinline)) int throw_trouble(int value) {
  if (value != 0) throw Trouble();
  return value;
}

__attribute__((noinline, force_align_arg_pointer)) int pass_on_in_realigned_frame(int (*body)(int), int value) {
  auto* const sized = static_cast<volatile int*>(__builtin_alloca(sizeof(int) * static_cast<unsigned>(value)));
  sized[value - 1] = value;
  return body(sized[value - 1]) + sized[value - 1];
}

__attribute__((noinline, force_align_arg_pointer)) int catch_in_realigned_frame(int (*body)(int), int value) {
  alignas(16) volatile int aligned[4] = {value, value, value, value};
  auto* const sized = static_cast<volatile int*>(__builtin_alloca(sizeof(int) * static_cast<unsigned>(value)));
  sized[value - 1] = value;
  try {
    return pass_on_in_realigned_frame(body, aligned[0] + sized[value - 1]);
  } catch (const Trouble& trouble) {
    std::printf("caught in a realigned frame: %s\n", trouble.what());
    return aligned[3] + sized[value - 1];
  }
}

}  // namespace

int main() {
  const int caught = catch_in_realigned_frame(throw_trouble, 7);
  std::fflush(stdout);
  throw_trouble(caught);
}
