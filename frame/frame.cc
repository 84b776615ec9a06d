#include "frame/frame.h"

#include <array>
#include <string_view>
#include <vector>

#include "frame/error_line.h"
#include "frame/failure_message.h"
#include "frame/faults.h"
#include "frame/process.h"

namespace frame {

namespace {

// The argument vector, in the frame's own storage for the whole run: a few
// entries in place, more on the heap.
class ArgumentVector {
 public:
  ArgumentVector(int argc, char** argv) {
    const std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) : 0;
    std::string_view* entries = few_.data();
    if (count > few_.size()) {
      many_.resize(count);
      entries = many_.data();
    }
    for (std::size_t i = 0; i < count; ++i) entries[i] = argv[i];
    view_ = {entries, count};
  }

  frame::ArgVector view() const { return view_; }

 private:
  std::array<std::string_view, 8> few_;
  std::vector<std::string_view> many_;
  frame::ArgVector view_;
};

}  // namespace

int run(int argc, char** argv, Command command) {
  // The one catch of the program: nothing below it handles a failure.
  try {
    catch_faults();
    ignore_write_signals();
    const ArgumentVector args(argc, argv);
    return command(args.view());
  } catch (...) {
    fail_with(failure_message());
  }
}

}  // namespace frame
