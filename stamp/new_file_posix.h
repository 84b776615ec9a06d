#pragma once

#include <string>

namespace stamp::posix {

/// The new file of a replacement, in `folder`: unnamed where the file system
/// allows it, so that a killed run leaves nothing, else under a short name
/// of its own (.prodtag-stamp-PID-N). Released, it is closed and the name it
/// owns removed. Every call gives false on a failure.
class NewFile {
 public:
  explicit NewFile(std::string folder) : folder_(std::move(folder)) {}
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool create();

  int fd() const { return fd_; }

  /// Its own name; empty while it has none.
  const std::string& name() const { return name_; }

  /// Gives it a name of its own, unless it has one.
  bool name_it();

  /// Links the unnamed file at `name`; false too when that name is taken.
  bool link_at(const std::string& name);

  /// Closes it, unless it is closed already.
  bool close();

  /// Its own name no longer leads to it (moved or exchanged): released, it
  /// leaves that name alone.
  void forget_name() { owned_ = false; }

 private:
  std::string name_of(int attempt) const;

  std::string folder_;
  int fd_ = -1;
  std::string name_;
  bool owned_ = false;
};

}  // namespace stamp::posix
