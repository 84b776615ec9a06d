// What Linux sees at a destination's name, and the sink of each route. A
// symbolic link is followed: the file it names is the one written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "stamp/destination.h"
#include "stamp/posix_io.h"
#include "stamp/replacement_posix.h"
#include "stamp/source_posix.h"

namespace stamp {
namespace {

using Kind = NameFacts::Kind;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Kind kind_of(const struct stat& facts) {
  if (S_ISREG(facts.st_mode)) return Kind::regular;
  return S_ISDIR(facts.st_mode) ? Kind::directory : Kind::other;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The name with every symbolic link followed; empty when it cannot be.
std::string resolved(std::string_view name) {
  char* path = ::realpath(std::string(name).c_str(), nullptr);
  if (!path) return {};
  std::string result(path);
  std::free(path);
  return result;
}

class SystemDestinations final : public DestinationFiles {
 public:
  explicit SystemDestinations(const PlatformFile& input) : input_(input) {}

  NameFacts look(Destination destination, std::string_view name) override {
    if (destination == Destination::standard_output) return look_at_standard_output();
    if (destination == Destination::replace) {
      target_ = resolved(name);
      if (target_.empty()) return {};
      return look_at(target_, true);
    }
    return look_at(std::string(name), false);
  }

  // The name a replacement writes to: a hard link is replaced by name, a
  // symbolic link where it leads.
  std::string identity(std::string_view name) const override {
    return S_ISREG(there_.st_mode) ? resolved(name) : std::string();
  }

  std::unique_ptr<Sink> open(Route route, std::string_view name) override {
    const std::string path(name);
    switch (route) {
      case Route::replace_source: return posix::replacement(path, target(name), input_.facts, 0, input_.fd);
      case Route::replace_file: return posix::replacement(path, target(name), there_, 0);
      case Route::new_file:
        // The input's mode as a copy would have it.
        return posix::replacement(path, path, std::nullopt, input_.facts.st_mode & 0777 & ~current_umask());
      case Route::stream: return open_stream(path);
      case Route::standard_output: return posix::stream("-", STDOUT_FILENO, false);
    }
    fail(ErrorKind::write, "Cannot create file", name);
  }

 private:
  // In place, a resolved name that leads nowhere is FILE moved away.
  NameFacts look_at(const std::string& path, bool in_place) {
    there_ = {};
    if (::stat(path.c_str(), &there_) != 0) return {in_place || errno == ENOENT ? Kind::missing : Kind::unknown, false};
    return {kind_of(there_), same_file(there_, input_.facts)};
  }

  NameFacts look_at_standard_output() const {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0) return {};
    return {kind_of(out), same_file(out, input_.facts)};
  }

  // The file replaced is the one the name leads to.
  const std::string& target(std::string_view name) {
    if (target_.empty()) target_ = resolved(name);
    if (target_.empty()) fail(ErrorKind::write, "Cannot create file", name);
    return target_;
  }

  static std::unique_ptr<Sink> open_stream(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(ErrorKind::write, "Cannot create file", path);
    return posix::stream(path, fd, true);
  }

  const PlatformFile& input_;
  struct stat there_ {};  // what the name last looked at leads to
  std::string target_;    // that name, resolved, once it is needed
};

}  // namespace

std::unique_ptr<DestinationFiles> system_destinations(Source& source, std::string_view name) {
  const PlatformFile* input = source.platform_file();
  if (!input) fail(ErrorKind::write, "Cannot create file", name);
  return std::make_unique<SystemDestinations>(*input);
}

}  // namespace stamp
