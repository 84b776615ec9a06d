// prodtag: the tag extraction command on the frame. An entry file stands
// above every room, so that the frame below never includes a command.

#include "frame/frame.h"
#include "install/install.h"

const frame::Command frame::program_command = install::run;
