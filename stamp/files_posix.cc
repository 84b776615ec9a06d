// The stamper's files on Linux. A file is replaced the safe way: the stamped
// bytes go into a new file in the same folder (unnamed where the file system
// allows it, so that a killed run leaves nothing), which takes the old file's
// owner and mode and is then renamed over the old name in one step. Until
// that rename the old file is untouched. The new file is not forced to the
// disk first: that would cost a stamp several times a copy, and the common
// file systems (ext4, XFS, btrfs) write a file out before a rename that
// replaces another commits.

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "install/error.h"
#include "stamp/files.h"
#include "stamp/refusal.h"

namespace stamp {
namespace {

[[noreturn]] void fail(std::string_view what, std::string_view name) {
  throw install::Error(std::string(what) + " " + quoted(name));
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

class InputFile final : public Source {
 public:
  InputFile(std::string name, int fd, const struct stat& facts) : name_(std::move(name)), fd_(fd), facts_(facts) {}
  ~InputFile() override { ::close(fd_); }

  std::uint64_t size() const override { return static_cast<std::uint64_t>(facts_.st_size); }
  const struct stat& facts() const { return facts_; }
  const std::string& name() const { return name_; }

  bool was_written() const override {
    struct stat now {};
    return ::fstat(fd_, &now) != 0 || now.st_size != facts_.st_size || now.st_mtim.tv_sec != facts_.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != facts_.st_mtim.tv_nsec;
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

// Has the kernel copy the bytes, which then never pass through the process:
// copy_file_range between files (which shares the blocks where the file
// system can), sendfile to anything else, and a buffer where neither goes.
void kernel_copy(Sink& sink, const std::string& name, Source& source, std::uint64_t offset, std::uint64_t size,
                 int out) {
  const auto& input = static_cast<const InputFile&>(source);  // only ever given what open_source returned
  auto from = static_cast<off_t>(offset);
  bool ranges = true;
  while (size != 0) {
    const std::size_t piece = size < (1u << 30) ? static_cast<std::size_t>(size) : (1u << 30);
    const ssize_t n = ranges ? ::copy_file_range(input.descriptor(), &from, out, nullptr, piece, 0)
                             : ::sendfile(out, input.descriptor(), &from, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
      if (ranges) {
        ranges = false;
        continue;
      }
      sink.Sink::copy(source, static_cast<std::uint64_t>(from), size);
      return;
    }
    if (n == 0) fail("Cannot read file", input.name());  // the file is shorter than it was
    if (n < 0) fail("Cannot write file", name);
    size -= static_cast<std::uint64_t>(n);
  }
}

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
    kernel_copy(*this, name_, source, offset, size, fd_);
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

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A new file beside `target`, renamed over it at commit.
class ReplacingSink final : public Sink {
 public:
  // `shown` is the name the messages give; `mode`, `owner` and `group` are
  // what the new file takes.
  ReplacingSink(std::string shown, std::string target, mode_t mode, uid_t owner, gid_t group)
      : shown_(std::move(shown)), target_(std::move(target)), mode_(mode), owner_(owner), group_(group) {
    const std::string folder = folder_of(target_);
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0) open_named();
  }

  ~ReplacingSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  void write(const char* bytes, std::size_t size) override {
    if (!write_all(fd_, bytes, size)) fail("Cannot write file", shown_);
  }

  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    kernel_copy(*this, shown_, source, offset, size, fd_);
  }

  void commit() override {
    // Owner first: changing it clears the set-user-ID and set-group-ID bits.
    if (::fchown(fd_, owner_, group_) != 0 && errno != EPERM) fail("Cannot write file", shown_);
    if (::fchmod(fd_, mode_) != 0) fail("Cannot write file", shown_);
    if (temporary_.empty()) link_unnamed();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("Cannot write file", shown_);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("Cannot replace file", shown_);
    temporary_.clear();
  }

 private:
  std::string temporary_name() const { return folder_of(target_) + "/." + base_of(target_) + ".stamp-XXXXXX"; }

  void open_named() {
    std::string name = temporary_name();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("Cannot create file", shown_);
    temporary_ = std::move(name);
  }

  // Gives the unnamed file a temporary name, the step before the rename.
  void link_unnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const std::string stem = temporary_name();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = stem.substr(0, stem.size() - 6) + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = std::move(name);
        return;
      }
      if (errno != EEXIST) break;
    }
    fail("Cannot create file", shown_);
  }

  std::string shown_;
  std::string target_;
  mode_t mode_;
  uid_t owner_;
  gid_t group_;
  int fd_ = -1;
  std::string temporary_;  // the new file's name, once it has one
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
  const auto& facts = input.facts();
  return std::make_unique<ReplacingSink>(std::string(name), target, facts.st_mode & 07777, facts.st_uid, facts.st_gid);
}

std::unique_ptr<Sink> to_file(std::string_view name, const InputFile& input) {
  const std::string path(name);
  struct stat there {};
  if (::stat(path.c_str(), &there) != 0) {
    if (errno != ENOENT) fail("Cannot create file", name);
    // A new file: the input's mode as a copy would have it.
    const auto& facts = input.facts();
    return std::make_unique<ReplacingSink>(path, path, facts.st_mode & 0777 & ~current_umask(), ::geteuid(),
                                           ::getegid());
  }
  if (same_file(there, input.facts())) return replacing(name, input);
  if (S_ISREG(there.st_mode))
    return std::make_unique<ReplacingSink>(path, resolved(name), there.st_mode & 07777, there.st_uid, there.st_gid);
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
  return std::make_unique<InputFile>(path, fd, facts);
}

std::unique_ptr<Sink> open_destination(Destination destination, std::string_view name, Source& source) {
  // Only ever given what open_source returned.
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
