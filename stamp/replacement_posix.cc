// A file replaced on Linux. The new file is unnamed where the file system
// allows it (so a killed run leaves nothing) and takes the old file's owner,
// mode, extended attributes and inode flags, as they were when the stamp
// began, before it is flushed. It then trades names
// with the old file in one step (renameat2's exchange), after which its own
// name leads to the old file, to be checked and removed or traded back.
// Until the exchange the old file is untouched.

#include "stamp/replacement_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frame/process_posix.h"
#include "stamp/attributes_posix.h"
#include "stamp/file_attributes_posix.h"
#include "stamp/new_file_posix.h"
#include "stamp/posix_io.h"
#include "stamp/source_posix.h"

namespace stamp::posix {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What the checks of a replacement compare: the change time too, which
// moves with any change of the file, the attributes as one value.
FileFacts compared_facts(const struct stat& facts, const std::string& attributes) {
  FileFacts compared = facts_of(facts);
  compared.changed_seconds = facts.st_ctim.tv_sec;
  compared.changed_nanoseconds = facts.st_ctim.tv_nsec;
  compared.attributes = attributes;
  return compared;
}

// Attributes that could not be read compare as changed.
std::optional<FileFacts> facts_at(const std::string& name, bool with_flags) {
  const auto looked = look_at(name, with_flags);
  if (!looked) return std::nullopt;
  return compared_facts(looked->facts, looked->attributes ? as_compared(*looked->attributes) : "unreadable");
}

bool exchange_names(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

class PosixCalls final : public ReplacementCalls {
 public:
  PosixCalls(std::string shown, std::string target, std::optional<Attributes> kept, mode_t new_mode)
      : shown_(std::move(shown)),
        target_(std::move(target)),
        folder_(folder_of(target_)),
        kept_(std::move(kept)),
        new_mode_(new_mode),
        file_(folder_) {}

  bool create() override { return file_.create(); }
  bool write(const char* bytes, std::size_t size) override { return frame::posix::write_to(file_.fd(), {bytes, size}); }

  bool copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    const PlatformFile* in = source.platform_file();
    if (!in) return false;
    posix::copy(*in, offset, size, file_.fd(), shown_, true);
    return true;
  }

  void before_flush() override {
    const auto calls = attribute_calls(file_.fd(), shown_, with_flags());
    if (kept_)
      keep_attributes(*kept_, *calls, shown_);
    else
      give_mode(new_mode_, *calls, shown_);
  }

  bool flush() override { return ::fsync(file_.fd()) == 0; }

  // A new file is linked at the target straight from its descriptor; one
  // that replaces needs a name of its own to exchange.
  void before_placing() override {
    if (!kept_) return;
    if (!file_.name_it()) fail(ErrorKind::write, "Cannot create file", shown_);
    if (!file_.close()) fail(ErrorKind::write, "Cannot write file", shown_);
  }

  bool place_new() override {
    if (file_.name().empty()) return file_.link_at(target_);
    return ::link(file_.name().c_str(), target_.c_str()) == 0;
  }

  Exchange exchange() override {
    if (exchange_names(file_.name(), target_)) {
      file_.forget_name();
      return Exchange::done;
    }
    return errno == EINVAL || errno == ENOSYS ? Exchange::not_supported : Exchange::failed;
  }

  bool move_over() override {
    if (::rename(file_.name().c_str(), target_.c_str()) != 0) return false;
    file_.forget_name();
    return true;
  }

  bool close() override { return file_.close(); }
  std::optional<FileFacts> look_back() override { return facts_at(file_.name(), with_flags()); }
  std::optional<FileFacts> look_at_target() override { return facts_at(target_, with_flags()); }
  bool trade_back() override { return exchange_names(file_.name(), target_); }

  bool flush_folder() override {
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) ::close(folder);
    return synced;
  }

  bool remove_own_name() override { return ::unlink(file_.name().c_str()) == 0; }
  void remove_target() override { ::unlink(target_.c_str()); }

 private:
  // Inode flags are read where the replaced file has them at all.
  bool with_flags() const { return kept_ && kept_->flags; }

  std::string shown_;
  std::string target_;
  std::string folder_;
  std::optional<Attributes> kept_;  // the replaced file's
  mode_t new_mode_;
  NewFile file_;
};

}  // namespace

FileFacts facts_of(const struct stat& facts) {
  return {{static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)},
          static_cast<std::uint64_t>(facts.st_size),
          facts.st_mtim.tv_sec,
          facts.st_mtim.tv_nsec,
          facts.st_mode,
          facts.st_uid,
          facts.st_gid,
          0,
          0,
          {}};
}

std::unique_ptr<Sink> replacement(std::string shown, std::string target, std::optional<struct stat> replaced,
                                  mode_t new_mode, int replaced_fd) {
  const Placement placement = replaced ? Placement::over_file : Placement::new_file;
  std::optional<FileFacts> facts;
  std::optional<Attributes> kept;
  if (replaced) {
    // Read now, before anything is written; changed since the stamp began,
    // the change time tells it.
    // Read through the file already open where it is, not opened again.
    if (replaced_fd >= 0) {
      kept = attributes_of(replaced_fd);
    } else {
      const auto looked = look_at(target, true);
      // Another file there now: a second stamp that finished first.
      if (!looked || facts_of(looked->facts).identity != facts_of(*replaced).identity)
        fail(ErrorKind::write, "Cannot replace file", shown);
      kept = looked->attributes;
    }
    if (!kept) fail(ErrorKind::read, "Cannot read file", shown);
    facts = compared_facts(*replaced, as_compared(*kept));
  }
  auto calls = std::make_unique<PosixCalls>(shown, std::move(target), std::move(kept), new_mode);
  return stamp::replacement(std::move(shown), placement, facts, std::move(calls));
}

}  // namespace stamp::posix
