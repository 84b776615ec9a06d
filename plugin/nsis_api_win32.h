#pragma once

// What an NSIS 3 Unicode installer (x86-unicode) hands a plugin function, as
// the NSIS documentation describes it. Only what this plugin uses is here.

#include "frame/win32.h"

namespace nsis {

/// One string on the installer's stack. The installer allocates each entry
/// with GlobalAlloc, room for `string_size` UTF-16 units after `next`, and
/// whoever takes an entry off the stack frees it with GlobalFree.
struct StackEntry {
  StackEntry* next;
  wchar_t text[1];  // in truth string_size units, zero-terminated
};

/// The installer's extra parameters (its flags and callbacks); this plugin
/// needs none of them.
struct ExtraParameters;

/// The form of every exported plugin function: the installer's window, the
/// size in UTF-16 units of each of its strings (the variables and the stack
/// entries alike), its variables $0..$9, $R0..$R9 and the others, one after
/// the other, the top of its stack, and the extra parameters. The caller
/// cleans up the call's arguments (cdecl).
using PluginFunction = void(__cdecl*)(HWND parent, int string_size, wchar_t* variables, StackEntry** stack_top,
                                      ExtraParameters* extra);

}  // namespace nsis
