#include "frame/frame.h"
#include "install/install.h"

// prodtag: the tag extraction command.
const frame::Command frame::program_command = install::run;
