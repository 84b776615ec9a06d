#pragma once

// Moved down to frame/, which every room stands on.
#include "frame/win32.h"
