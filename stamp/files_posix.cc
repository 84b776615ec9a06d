// The stamper's files on Linux: the file being stamped, and where the stamped
// bytes go. A file replaced is replaced through posix::replacement.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "install/error.h"
#include "stamp/files.h"
#include "stamp/posix_io.h"
#include "stamp/refusal.h"
#include "stamp/replacement_posix.h"

namespace stamp {

namespace posix {

void fail(std::string_view what, std::string_view name) {
  throw install::Error(std::string(what) + " " + quoted(name));
}

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size != 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace posix

namespace {

using posix::fail;
using posix::write_all;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class InputFile final : public Source {
 public:
  InputFile(std::string name, int fd, const struct stat& facts) : name_(std::move(name)), fd_(fd), facts_(facts) {}
  ~InputFile() override { ::close(fd_); }

  std::uint64_t size() const override { return static_cast<std::uint64_t>(facts_.st_size); }
  const struct stat& facts() const { return facts_; }
  const std::string& name() const { return name_; }

  bool was_written() const override {
    struct stat now {};
    // A new mode or owner counts too: the replacement would not have it.
    // (The change time cannot tell: a rename moves it as well.)
    return ::fstat(fd_, &now) != 0 || now.st_size != facts_.st_size || !same_time(now.st_mtim, facts_.st_mtim) ||
           now.st_mode != facts_.st_mode || now.st_uid != facts_.st_uid || now.st_gid != facts_.st_gid;
  }
  int descriptor() const { return fd_; }

  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    while (size != 0) {
      const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("Cannot read file", name_);
      buffer += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
  }

 private:
  std::string name_;
  int fd_;
  struct stat facts_;
};

// Standard output, or a file that is not a regular one (a FIFO, a device),
// written as it goes.
class StreamSink final : public Sink {
 public:
  StreamSink(std::string name, int fd, bool owned) : name_(std::move(name)), fd_(fd), owned_(owned) {}
  ~StreamSink() override {
    if (owned_) ::close(fd_);
  }
  void write(const char* bytes, std::size_t size) override {
    if (!write_all(fd_, bytes, size)) fail("Cannot write file", name_);
  }
  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    posix::copy(source, offset, size, fd_, name_, false);
  }
  void commit() override {
    if (!owned_) return;
    owned_ = false;
    if (::close(fd_) != 0) fail("Cannot write file", name_);
  }

 private:
  std::string name_;
  int fd_;
  bool owned_;
};

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The name with every symbolic link followed.
std::string resolved(std::string_view name) {
  char* path = ::realpath(std::string(name).c_str(), nullptr);
  if (!path) fail("Cannot create file", name);
  std::string result(path);
  std::free(path);
  return result;
}

std::unique_ptr<Sink> replacing(std::string_view name, const InputFile& input) {
  // A symbolic link is followed: the file it names is the one stamped.
  const std::string target = resolved(name);
  struct stat now {};
  if (::stat(target.c_str(), &now) != 0 || !same_file(now, input.facts())) fail("Cannot replace file", name);
  return posix::replacement(std::string(name), target, input.facts(), 0);
}

std::unique_ptr<Sink> to_file(std::string_view name, const InputFile& input) {
  const std::string path(name);
  struct stat there {};
  if (::stat(path.c_str(), &there) != 0) {
    if (errno != ENOENT) fail("Cannot create file", name);
    // A new file: the input's mode as a copy would have it.
    return posix::replacement(path, path, std::nullopt, input.facts().st_mode & 0777 & ~current_umask());
  }
  if (same_file(there, input.facts())) return replacing(name, input);
  if (S_ISREG(there.st_mode)) return posix::replacement(path, resolved(name), there, 0);
  if (S_ISDIR(there.st_mode)) fail("Cannot create file", name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("Cannot create file", name);
  return std::make_unique<StreamSink>(path, fd, true);
}

std::unique_ptr<Sink> to_standard_output(const InputFile& input) {
  struct stat out {};
  // Written into itself, the file would be cut short or grow as it is read.
  if (::fstat(STDOUT_FILENO, &out) == 0 && same_file(out, input.facts())) fail("Cannot write file", "-");
  return std::make_unique<StreamSink>("-", STDOUT_FILENO, false);
}

}  // namespace

std::unique_ptr<Source> open_source(std::string_view name) {
  const std::string path(name);
  // Non-blocking, so that a FIFO's open does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("Cannot open file", name);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    fail("Cannot open file", name);
  }
  auto source = std::make_unique<InputFile>(path, fd, facts);
  // Some files (those of /proc, say) say they are smaller than what they
  // give: a copy to the size said would drop the rest.
  char beyond = 0;
  if (::pread(fd, &beyond, 1, facts.st_size) > 0) throw install::Error(quoted(name) + " holds more than its size says");
  return source;
}

int posix::descriptor_of(const Source& source) { return static_cast<const InputFile&>(source).descriptor(); }

const std::string& posix::name_of(const Source& source) { return static_cast<const InputFile&>(source).name(); }

// Sources are only ever what open_source returned.
std::unique_ptr<Sink> open_destination(Destination destination, std::string_view name, Source& source) {
  const auto& input = static_cast<const InputFile&>(source);
  switch (destination) {
    case Destination::replace: return replacing(name, input);
    case Destination::file: return to_file(name, input);
    case Destination::standard_output: return to_standard_output(input);
  }
  fail("Cannot create file", name);
}

void write_standard_output(std::string_view text) {
  if (!write_all(STDOUT_FILENO, text.data(), text.size())) fail("Cannot write file", "-");
}

}  // namespace stamp
