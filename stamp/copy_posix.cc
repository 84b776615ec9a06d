// The copy of the kept bytes on Linux. The kernel moves them, so they never
// pass through the process: copy_file_range between files (which shares the
// blocks where the file system can), sendfile to anything else, and a buffer
// where neither goes. Into a new regular file the source's holes are skipped,
// not filled with zeros.

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "frame/process_posix.h"
#include "stamp/posix_io.h"
#include "stamp/source_posix.h"

namespace stamp::posix {
namespace {

bool refused_here(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

void copy_through_buffer(int in, std::string_view in_name, std::uint64_t offset, std::uint64_t size, int out,
                         std::string_view out_name) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
  while (size != 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(ErrorKind::read, "Cannot read file", in_name);
    if (!frame::posix::write_to(out, {buffer.data(), static_cast<std::size_t>(n)}))
      fail(ErrorKind::write, "Cannot write file", out_name);
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::uint64_t>(n);
  }
}

void copy_data(int in, std::string_view in_name, std::uint64_t offset, std::uint64_t size, int out,
               std::string_view out_name) {
  auto from = static_cast<off_t>(offset);
  bool ranges = true;
  while (size != 0) {
    const std::size_t piece = size < (1u << 30) ? static_cast<std::size_t>(size) : (1u << 30);
    const ssize_t n = ranges ? ::copy_file_range(in, &from, out, nullptr, piece, 0) : ::sendfile(out, in, &from, piece);
    if (n < 0 && (errno == EINTR || frame::posix::waited_for_room(out, errno))) continue;
    if (n < 0 && refused_here(errno)) {
      if (!ranges) return copy_through_buffer(in, in_name, static_cast<std::uint64_t>(from), size, out, out_name);
      ranges = false;
      continue;
    }
    if (n == 0) fail(ErrorKind::read, "Cannot read file", in_name);  // the file is shorter than it was
    if (n < 0) fail(ErrorKind::write, "Cannot write file", out_name);
    size -= static_cast<std::uint64_t>(n);
  }
}

// Where the next hole at or after `at` begins, before `end`; `end` when the
// file system cannot tell (every byte then counts as data).
std::uint64_t hole_from(int in, std::uint64_t at, std::uint64_t end) {
  const off_t hole = ::lseek(in, static_cast<off_t>(at), SEEK_HOLE);
  return hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole));
}

// Where the next data at or after `at` begins; `end` when only a hole is left.
// A file cut short meanwhile has no data left either, and must not pass for
// one that ends in a hole.
std::uint64_t data_from(int in, std::string_view in_name, std::uint64_t at, std::uint64_t end) {
  const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
  if (data >= 0) return std::min(end, static_cast<std::uint64_t>(data));
  struct stat now {};
  if (errno == ENXIO && (::fstat(in, &now) != 0 || static_cast<std::uint64_t>(now.st_size) < end))
    fail(ErrorKind::read, "Cannot read file", in_name);
  return end;
}

}  // namespace

void copy(const PlatformFile& file, std::uint64_t offset, std::uint64_t size, int out, std::string_view out_name,
          bool keep_holes) {
  const int in = file.fd;
  const std::string& in_name = file.name;
  if (!keep_holes) return copy_data(in, in_name, offset, size, out, out_name);
  const std::uint64_t end = offset + size;
  for (std::uint64_t at = offset; at < end;) {
    const std::uint64_t data_end = hole_from(in, at, end);
    if (data_end > at) copy_data(in, in_name, at, data_end - at, out, out_name);
    const std::uint64_t next = data_from(in, in_name, data_end, end);
    // A hole: the new file's position moves on, and the bytes written after
    // it, or its final size, leave the hole in it.
    if (next > data_end && ::lseek(out, static_cast<off_t>(next - data_end), SEEK_CUR) < 0)
      fail(ErrorKind::write, "Cannot write file", out_name);
    at = next;
  }
}

}  // namespace stamp::posix
