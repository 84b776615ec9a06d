// File calls on POSIX systems.
//
// There are no share modes here; what the program relies on them for is built
// from the file that was opened, never from its name, so that a name renamed
// or relinked meanwhile cannot reach another file:
//
//   read mode    open the name read-only, refuse a directory, take a shared
//                lock, and remember the file by device and inode
//   create mode  refuse a name that leads to a file held open for reading
//                (the input under any name), without opening it; open the
//                name for writing, creating it but not cutting it; take an
//                exclusive lock; refuse the opened file if it is held open
//                for reading (the name was swapped meanwhile); only then cut
//                it to nothing
//
// The locks are flock(2) locks, taken without waiting: a file that another
// run of this program is reading or writing is refused like a file held
// without sharing on Windows, and left as it was. They are advisory, so they
// hold off only programs that ask for them. They are taken on regular files
// only: they are there to keep a tag file whole, and a device, a FIFO or a
// socket has nothing to tear. Its inode is shared by all who open it, so
// that runs writing into one pipe, terminal or /dev/full would refuse each
// other, and a read of a disk would meet the exclusive lock that
// partitioning tools take on it. Both opens are non-blocking, so that a
// FIFO or a terminal never makes the program wait; on regular files the flag
// has no effect.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "install/file_system.h"

namespace install {
namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

class PosixFiles final : public FileSystem {
 public:
  std::optional<Handle> open(std::string_view name, OpenMode mode) override {
    const std::string path(name);
    return mode == OpenMode::read ? open_for_reading(path) : open_for_writing(path);
  }

  std::optional<std::uint64_t> seek(Handle handle, std::int64_t offset, SeekOrigin origin) override {
    const off_t position = ::lseek(fd(handle), offset, whence(origin));
    if (position < 0) return std::nullopt;
    return static_cast<std::uint64_t>(position);
  }

  std::size_t read(Handle handle, char* buffer, std::size_t size) override {
    const ssize_t got = ::read(fd(handle), buffer, size);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }

  std::size_t write(Handle handle, const char* buffer, std::size_t size) override {
    const ssize_t written = ::write(fd(handle), buffer, size);
    return written < 0 ? 0 : static_cast<std::size_t>(written);
  }

  bool close(Handle handle) override {
    for (Reader& r : readers_)
      if (r.handle == handle) r = {};
    // Linux releases the descriptor even when close fails, with EINTR too:
    // it is never closed again.
    return ::close(fd(handle)) == 0;
  }

 private:
  struct Reader {
    Handle handle = -1;  // -1: a free entry
    FileId id{};
  };
  // More readers than the program ever holds at once; an open beyond them is
  // refused rather than left unchecked.
  static constexpr std::size_t kMaxReaders = 8;

  static int fd(Handle handle) { return static_cast<int>(handle); }

  static int whence(SeekOrigin origin) {
    switch (origin) {
      case SeekOrigin::start: return SEEK_SET;
      case SeekOrigin::current: return SEEK_CUR;
      case SeekOrigin::end: break;
    }
    return SEEK_END;
  }

  std::optional<Handle> open_for_reading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // A reader needs only the file's kind and identity, which its lock
    // cannot change: they are read once, before it.
    struct stat st;
    Reader* entry = free_reader();
    if (entry == nullptr || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (S_ISREG(st.st_mode) && !lock(fd, LOCK_SH))) {
      ::close(fd);
      return std::nullopt;
    }
    *entry = {fd, {st.st_dev, st.st_ino}};
    return fd;
  }

  std::optional<Handle> open_for_writing(const std::string& path) {
    // Opening the input for writing would already be seen: a file watcher
    // gets CLOSE_WRITE, and overlayfs copies the file up. A missing name, or
    // a dangling symlink, has nothing to compare and goes on to be created.
    struct stat named;
    const bool is_named = ::stat(path.c_str(), &named) == 0;
    if (is_named && is_held_for_reading({named.st_dev, named.st_ino})) return std::nullopt;
    // A directory fails here with EISDIR, a FIFO without a reader with ENXIO.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (!lock_for_writing(fd, !is_named || S_ISREG(named.st_mode), st) || is_held_for_reading({st.st_dev, st.st_ino}) ||
        !cut_to_nothing(fd, st)) {
      ::close(fd);
      return std::nullopt;
    }
    return fd;
  }

  // Locks a file opened for writing when it is a regular file, and reads its
  // facts under the lock: another run may have written it just before it let
  // go. What the name led to before the open (`looks_regular`: a regular
  // file, or nothing yet) decides the lock, so that the facts are read once;
  // a name swapped meanwhile is set right by the facts of the file opened.
  // False when the facts cannot be read or another holder has the lock.
  static bool lock_for_writing(int fd, bool looks_regular, struct stat& st) {
    if (looks_regular && !lock(fd, LOCK_EX)) return false;
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode) == looks_regular) return true;
    if (!looks_regular) return lock(fd, LOCK_EX) && ::fstat(fd, &st) == 0;
    ::flock(fd, LOCK_UN);  // a device, a FIFO or a socket is not held locked
    return true;
  }

  // False only when another holder has the file: a file system without
  // locks (ENOLCK, EOPNOTSUPP, EINVAL) is used without them.
  static bool lock(int fd, int operation) { return ::flock(fd, operation | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

  // What O_TRUNC would do: regular files only; FIFOs and devices have no size.
  static bool cut_to_nothing(int fd, const struct stat& st) {
    return !S_ISREG(st.st_mode) || st.st_size == 0 || ::ftruncate(fd, 0) == 0;
  }

  bool is_held_for_reading(const FileId& id) const {
    for (const Reader& r : readers_)
      if (r.handle != -1 && r.id == id) return true;
    return false;
  }

  Reader* free_reader() {
    for (Reader& r : readers_)
      if (r.handle == -1) return &r;
    return nullptr;
  }

  std::array<Reader, kMaxReaders> readers_{};
};

}  // namespace

FileSystem& platform_files() {
  static PosixFiles files;
  return files;
}

}  // namespace install
