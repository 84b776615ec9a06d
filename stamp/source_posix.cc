// The file being stamped on Linux, read where it is.

#include "stamp/source_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frame/error.h"
#include "stamp/refusal.h"
#include "stamp/replacement_posix.h"

namespace stamp {
namespace {

class InputFile final : public Source {
 public:
  explicit InputFile(PlatformFile file) : file_(std::move(file)) {}
  ~InputFile() override { ::close(file_.fd); }

  std::uint64_t size() const override { return static_cast<std::uint64_t>(file_.facts.st_size); }
  const PlatformFile* platform_file() const override { return &file_; }

  bool was_written() const override {
    struct stat now {};
    // What the replacement checks too: size, time, and mode and owner, which
    // the new file took. (The change time cannot tell: a rename moves it.)
    return ::fstat(file_.fd, &now) != 0 || posix::facts_of(now) != posix::facts_of(file_.facts);
  }

  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    while (size != 0) {
      const ssize_t n = ::pread(file_.fd, buffer, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("Cannot read file", file_.name);
      buffer += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
  }

 private:
  PlatformFile file_;
};

}  // namespace

std::unique_ptr<Source> open_source(std::string_view name) {
  PlatformFile file{std::string(name)};
  // Non-blocking, so that a FIFO's open does not wait for a writer.
  file.fd = ::open(file.name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) fail("Cannot open file", name);
  return adopt_source(std::move(file));
}

std::unique_ptr<Source> adopt_source(PlatformFile file) {
  if (::fstat(file.fd, &file.facts) != 0 || !S_ISREG(file.facts.st_mode)) {
    ::close(file.fd);
    fail("Cannot open file", file.name);
  }
  const std::string name = file.name;
  const int fd = file.fd;
  const off_t size = file.facts.st_size;
  auto source = std::make_unique<InputFile>(std::move(file));
  // Some files (those of /proc, say) say they are smaller than what they
  // give: a copy to the size said would drop the rest.
  char beyond = 0;
  if (::pread(fd, &beyond, 1, size) > 0) throw frame::Error(quoted(name) + " holds more than its size says");
  return source;
}

}  // namespace stamp
