#include "frame/frame.h"
#include "stamp/command.h"

// prodtag-stamp: the tag's writing side.
const frame::Command frame::program_command = stamp::run;
