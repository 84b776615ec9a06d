#include "frame/frame.h"
#include "install/install.h"

int main(int argc, char** argv) { return frame::run(argc, argv, install::run); }
