#include "plugin/tag_in_memory.h"

namespace plugin {
namespace {

// The handle of the file in memory. System handles are never negative: file
// descriptors start at 0, and Windows file handles are positive multiples
// of 4 (INVALID_HANDLE_VALUE, -1, is never returned as a handle).
constexpr install::Handle kMemoryHandle = -2;

}  // namespace

std::optional<install::Handle> TagInMemory::open(std::string_view name, install::OpenMode mode) {
  if (has_bit(mode, install::write_bit)) {
    created_.emplace();  // created or truncated, as a file would be
    return kMemoryHandle;
  }
  const std::optional<install::Handle> handle = system_.open(name, mode);
  if (handle) held_ = handle;
  return handle;
}

std::optional<std::uint64_t> TagInMemory::seek(install::Handle handle, std::int64_t offset,
                                               install::SeekOrigin origin) {
  // The command seeks only in its input; the file in memory has no position.
  if (handle == kMemoryHandle) return std::nullopt;
  return system_.seek(handle, offset, origin);
}

std::size_t TagInMemory::read(install::Handle handle, char* buffer, std::size_t size) {
  if (handle == kMemoryHandle) return 0;
  return system_.read(handle, buffer, size);
}

std::size_t TagInMemory::write(install::Handle handle, const char* buffer, std::size_t size) {
  if (handle != kMemoryHandle) return 0;  // the input is never written
  created_->append(buffer, size);
  return size;
}

bool TagInMemory::close(install::Handle handle) {
  if (handle == kMemoryHandle) return true;
  if (held_ == handle) held_.reset();
  return system_.close(handle);
}

void TagInMemory::release() {
  if (!held_) return;
  const install::Handle handle = *held_;
  held_.reset();  // never closed twice, even if this close is cut short too
  system_.close(handle);
}

}  // namespace plugin
