#include "frame/windows_nt_win32.h"

#include "frame/win32.h"

namespace frame::win32 {

// Not GetVersion's top bit: that is the top bit of the build number on NT,
// which the system reports truly to a program that declares its supported
// versions, so a build of 32768 or more would pass for Windows 98. The
// platform id cannot be turned by any version or build.
bool is_windows_nt() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExA(&info);
  return info.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS;
}

}  // namespace frame::win32
