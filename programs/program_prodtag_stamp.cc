// prodtag-stamp: the tag's writing side on the frame. An entry file stands
// above every room, so that the frame below never includes a command.

#include "frame/frame.h"
#include "stamp/command.h"

const frame::Command frame::program_command = stamp::run;
