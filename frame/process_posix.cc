#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "frame/process.h"

namespace frame {

void write_standard_error(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void exit_process(int status) { std::_Exit(status); }

}  // namespace frame
