// A C++ program linked with the static libprodtag-stamp that has names of
// its own where the library's code has its: a function
// frame::utf8::is_well_formed that takes any text, and a header-only
// frame::Error of another shape, thrown and caught here. It links, each
// side keeps its own (the library still refuses a tag that is not UTF-8, and
// this Error's destructor runs only for this program's errors), and, under
// valgrind, nothing leaks.
//   c_library_static_test FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "prodtag_stamp.h"

namespace frame {

namespace utf8 {
bool is_well_formed(std::string_view) { return true; }
}  // namespace utf8

int errors_ended = 0;

class Error {
 public:
  explicit Error(const char* text) : text_(text) {}
  ~Error() { ++errors_ended; }
  const char* text() const { return text_; }

 private:
  const char* text_;
};

}  // namespace frame

namespace {

int failures = 0;

void check(bool ok, const char* what, const char* message = "") {
  if (ok) return;
  ++failures;
  std::printf("FAIL %s %s\n", what, message);
}

// The library refuses `tag` for `file` with `expected`.
void refused(const prodtag_stamp_file* file, const char* tag, const char* expected) {
  prodtag_stamp_plan* plan = nullptr;
  char message[512];
  const int code = prodtag_stamp_plan_create(file, tag, std::strlen(tag), &plan, message, sizeof message);
  check(code == PRODTAG_STAMP_REFUSED && std::strcmp(message, expected) == 0, tag, message);
  prodtag_stamp_plan_free(plan);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  check(frame::utf8::is_well_formed("\xff"), "the program's own is_well_formed");
  try {
    throw frame::Error("the program's own");
  } catch (const frame::Error& error) {
    check(std::strcmp(error.text(), "the program's own") == 0, "the program's own Error");
  }
  check(frame::errors_ended == 1, "the program's Error ended once");

  prodtag_stamp_file* file = nullptr;
  char message[512];
  check(prodtag_stamp_prepare_fd(-1, "none", &file, message, sizeof message) == PRODTAG_STAMP_REFUSED &&
            std::strcmp(message, "Cannot open file 'none'") == 0,
        "no descriptor", message);
  const int fd = ::open(argv[1], O_RDONLY);
  check(prodtag_stamp_prepare_fd(fd, "plain.bin", &file, message, sizeof message) == PRODTAG_STAMP_OK, "prepare",
        message);
  ::close(fd);
  refused(file, "PROD \xff not UTF-8", "4invalid UTF-8 sequence");
  refused(file, "XPROD", "the tag must begin with PROD");
  prodtag_stamp_file_free(file);
  check(frame::errors_ended == 1, "the library's errors ended by the program's Error");
  std::printf("%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
