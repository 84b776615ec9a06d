#include "frame/frame.h"
#include "install/file_system.h"
#include "install/install.h"

int main(int argc, char** argv) {
  return frame::run(argc, argv, [](install::ArgVector args) { return install::run(args, install::platform_files()); });
}
