#pragma once

#include <string>
#include <string_view>

namespace stamp::posix {

/// The new file of a replacement, in `folder`: unnamed where the file system
/// allows it, so that a killed run leaves nothing, else under a short name
/// of its own (.prodtag-stamp-PID-N). Released, it is closed and that name
/// removed. Messages give `shown`.
class NewFile {
 public:
  /// Raises "Cannot create file 'SHOWN'".
  NewFile(std::string folder, std::string_view shown);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }

  /// Its own name; empty while it has none.
  const std::string& name() const { return name_; }

  /// Gives it a name of its own, unless it has one. Raises "Cannot create
  /// file 'SHOWN'".
  void name_it();

  /// Links the unnamed file at `name`; false when that name is taken.
  /// Raises "Cannot create file 'SHOWN'" for any other failure.
  bool link_at(const std::string& name);

  /// Raises "Cannot write file 'SHOWN'".
  void close();

  /// Its own name no longer leads to it (moved or removed).
  void forget_name() { name_.clear(); }

 private:
  std::string name_of(int attempt) const;
  void open_named();

  std::string folder_;
  std::string shown_;
  int fd_ = -1;
  std::string name_;
};

}  // namespace stamp::posix
