// A program that runs a misbehaving command inside the program frame, so that
// the frame's reports can be checked from outside: frame_probe KIND.

#include <cfenv>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/frame.h"

#ifdef _WIN32
#include <float.h>
#include <windows.h>

#include "frame/startup_win32.h"
#endif

namespace {

volatile int zero = 0;
volatile double zero_double = 0.0;
int* volatile null_pointer = nullptr;

// A standard exception of the probe's own: the library's std::runtime_error
// would bring back the library's failure functions (their object comes with
// its string), in place of those of the Windows programs' runtime.
class Trouble : public std::exception {
 public:
  const char* what() const noexcept override { return "runtime trouble"; }
};

int recurse(int depth) {
  volatile char frame_bytes[512];
  frame_bytes[0] = static_cast<char>(depth);
  if (zero == 0) return recurse(depth + 1) + frame_bytes[0];
  return 0;
}

void unmask_float_divide_by_zero() {
#ifdef _WIN32
  _controlfp(_controlfp(0, 0) & ~_EM_ZERODIVIDE, _MCW_EM);
#else
  feenableexcept(FE_DIVBYZERO);
#endif
}

// The faults are the point here: a sanitizer must not catch them first.
#if defined(__clang__)
__attribute__((no_sanitize("undefined")))
#endif
int probe(frame::ArgVector args) {
  const std::string_view kind = args.size() > 1 ? args[1] : "";
  if (kind == "null-write") *null_pointer = 1;
  if (kind == "int-divide") return 100 / zero;
  if (kind == "float-divide") {
    unmask_float_divide_by_zero();
    volatile double x = 1.0 / zero_double;
    return static_cast<int>(x);
  }
  if (kind == "recurse") return recurse(0);
  if (kind == "out-of-memory") {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (;;) blocks.emplace_back(new char[1 << 20]);
  }
  if (kind == "std-exception") throw Trouble();
  // The library's own failures, raised from its inline code.
  if (kind == "past-end") return static_cast<int>(std::string("abc").substr(static_cast<std::size_t>(5 + zero)).size());
  if (kind == "too-long") {
    std::string text;
    text.reserve(text.max_size() + static_cast<std::size_t>(1 + zero));
  }
  if (kind == "terminate") {
    try {
      throw Trouble();
    } catch (...) {
      std::terminate();
    }
  }
  if (kind == "int-exception") throw 42;
  if (kind == "error-empty") throw frame::Error(std::string_view(""));
  if (kind == "error-percent") throw frame::Error(std::string_view("50%d %s"));
  if (kind == "error-nul") throw frame::Error(std::string_view("cut\0here", 8));
  if (kind == "error-lf") throw frame::Error(std::string_view("two\nlines"));
  if (kind == "error-long") {
    // About 5 KB in lines of 80 to 86 bytes, as frame_faults.sh expects.
    std::string message;
    for (int i = 1; i <= 60; ++i) message.append(static_cast<std::size_t>(80 + i % 7), 'x').append("\n");
    throw frame::Error(std::move(message));
  }
#ifdef _WIN32
  if (kind == "raise-unknown") RaiseException(0xE0001234, 0, 0, nullptr);
  if (kind == "fatal-report") frame::win32::fatal_report("Out of memory");
  if (kind == "echo-args") {
    // The arguments after the kind as the start-up split them, each ended by "|".
    for (std::size_t i = 2; i < args.size(); ++i)
      std::printf("%.*s|", static_cast<int>(args[i].size()), args[i].data());
    return 0;
  }
#endif
  return 0;
}

}  // namespace

#ifdef _WIN32
// The same start-up as the program's own.
int main() { frame::win32::start(probe); }
#else
int main(int argc, char** argv) { return frame::run(argc, argv, probe); }
#endif
