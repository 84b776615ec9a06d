// Standard output, or a file that is not a regular one (a FIFO, a device),
// written as it goes on Linux.

#include <unistd.h>

#include <string>

#include "frame/process_posix.h"
#include "stamp/posix_io.h"
#include "stamp/source_posix.h"

namespace stamp {
namespace {

class StreamSink final : public Sink {
 public:
  StreamSink(std::string name, int fd, bool owned) : name_(std::move(name)), fd_(fd), owned_(owned) {}
  ~StreamSink() override {
    if (owned_) ::close(fd_);
  }
  void write(const char* bytes, std::size_t size) override {
    if (!frame::posix::write_to(fd_, {bytes, size})) fail(ErrorKind::write, "Cannot write file", name_);
  }
  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    const PlatformFile* in = source.platform_file();
    if (!in) return Sink::copy(source, offset, size);
    posix::copy(*in, offset, size, fd_, name_, false);
  }
  void commit() override {
    if (!owned_) return;
    owned_ = false;
    if (::close(fd_) != 0) fail(ErrorKind::write, "Cannot write file", name_);
  }

 private:
  std::string name_;
  int fd_;
  bool owned_;
};

}  // namespace

std::unique_ptr<Sink> posix::stream(std::string name, int fd, bool owned) {
  return std::make_unique<StreamSink>(std::move(name), fd, owned);
}

}  // namespace stamp
