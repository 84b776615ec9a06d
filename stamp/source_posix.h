#pragma once

#include <sys/stat.h>

#include <memory>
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

/// The file open on `file.fd`, which it then owns: a regular file that gives
/// no more than its size says. Raises "Cannot open file 'NAME'".
std::unique_ptr<Source> adopt_source(PlatformFile file);

}  // namespace stamp
