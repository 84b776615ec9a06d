#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/file_system.h"

namespace plugin {

/// The command's file calls for a caller that wants the tag line itself, not
/// a tag file: files opened for reading go to the system's calls, and the
/// file the command creates is kept in memory. It remembers the system
/// handle it holds, so that a caller whose run was cut short can let it go.
class TagInMemory final : public install::FileSystem {
 public:
  explicit TagInMemory(install::FileSystem& system) : system_(system) {}

  std::optional<install::Handle> open(std::string_view name, install::OpenMode mode) override;
  std::optional<std::uint64_t> seek(install::Handle handle, std::int64_t offset, install::SeekOrigin origin) override;
  std::size_t read(install::Handle handle, char* buffer, std::size_t size) override;
  std::size_t write(install::Handle handle, const char* buffer, std::size_t size) override;
  bool close(install::Handle handle) override;

  /// What the command wrote into the file it created, or nothing when it
  /// created none.
  const std::optional<std::string>& created() const { return created_; }

  /// Closes the system handle that is still open, if any: after a run that
  /// never reached its close.
  void release();

 private:
  install::FileSystem& system_;
  std::optional<install::Handle> held_;  // the system handle now open
  std::optional<std::string> created_;
};

}  // namespace plugin
