// What Windows sees at a destination's name, and the sink of each route. The
// attributes tell a folder from a file but not a device from a file, nor
// which file a name leads to: a name is replaced as it is, a symbolic link
// by a file. FILE's name needs no look: it is held from its open, so its
// name still leads to it (what others may still change, its attributes and
// permissions, the replacement looks at through the handle).

#include <string>

#include "frame/process_win32.h"
#include "stamp/destination.h"
#include "stamp/replacement_win32.h"
#include "stamp/source_win32.h"

namespace stamp {
namespace {

using Kind = NameFacts::Kind;

struct Identity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const Identity&) const = default;
};

bool identity_of(HANDLE handle, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

class StandardOutputSink final : public Sink {
 public:
  explicit StandardOutputSink(HANDLE handle) : handle_(handle) {}
  void write(const char* bytes, std::size_t size) override {
    if (!frame::win32::write_to(handle_, {bytes, size})) fail(ErrorKind::write, "Cannot write file", "-");
  }
  void commit() override {}

 private:
  HANDLE handle_;
};

class SystemDestinations final : public DestinationFiles {
 public:
  explicit SystemDestinations(const PlatformFile& input) : input_(input) {}

  NameFacts look(Destination destination, std::string_view name) override {
    if (destination == Destination::standard_output) {
      Identity a, b;
      const bool same = identity_of(GetStdHandle(STD_OUTPUT_HANDLE), a) && identity_of(input_.handle, b) && a == b;
      return {Kind::other, same};
    }
    attributes_ = GetFileAttributesW(win32::wide(name).c_str());
    const bool in_place = destination == Destination::replace;
    if (attributes_ == INVALID_FILE_ATTRIBUTES) return {Kind::missing, in_place};
    if (attributes_ & FILE_ATTRIBUTE_DIRECTORY) return {Kind::directory, in_place};
    return {Kind::regular, in_place || leads_to_input(name)};
  }

  // Whether an OUTPUT's name leads to FILE, by the file's identity: opened
  // for no access, so that FILE's sharing does not refuse the look.
  bool leads_to_input(std::string_view name) const {
    const HANDLE handle =
        CreateFileW(win32::wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    Identity a, b;
    const bool same = identity_of(handle, a) && identity_of(input_.handle, b) && a == b;
    CloseHandle(handle);
    return same;
  }

  std::unique_ptr<Sink> open(Route route, std::string_view name) override {
    const DWORD kept = attributes_ == INVALID_FILE_ATTRIBUTES ? 0 : attributes_ & win32::kKeptAttributes;
    switch (route) {
      // In place, the file replaced is the one read: no other program can
      // have replaced it while it was held. Its attributes and permissions
      // are its own, read from the handle.
      case Route::replace_source:
        return win32::replacement(std::string(name), Placement::over_file, kept, input_.handle);
      case Route::replace_file:
        return win32::replacement(std::string(name), Placement::over_file, kept, INVALID_HANDLE_VALUE);
      case Route::new_file:
        return win32::replacement(std::string(name), Placement::new_file, kept, INVALID_HANDLE_VALUE);
      case Route::standard_output: return std::make_unique<StandardOutputSink>(GetStdHandle(STD_OUTPUT_HANDLE));
      case Route::stream: break;  // not seen here: a device looks like a file
    }
    fail(ErrorKind::write, "Cannot create file", name);
  }

 private:
  const PlatformFile& input_;
  DWORD attributes_ = INVALID_FILE_ATTRIBUTES;  // of the name last looked at
};

}  // namespace

std::unique_ptr<DestinationFiles> system_destinations(Source& source, std::string_view name) {
  const PlatformFile* input = source.platform_file();
  if (!input) fail(ErrorKind::write, "Cannot create file", name);
  return std::make_unique<SystemDestinations>(*input);
}

}  // namespace stamp
