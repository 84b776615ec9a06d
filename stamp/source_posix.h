#pragma once

#include <sys/stat.h>

#include <string>

#include "stamp/files.h"

namespace stamp {

/// The file being stamped on Linux: its name as given, its descriptor, and
/// what fstat told of it when it was opened.
struct PlatformFile {
  std::string name;
  int fd = -1;
  struct stat facts {};
};

}  // namespace stamp
