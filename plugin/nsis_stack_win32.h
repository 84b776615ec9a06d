#pragma once

#include <string>
#include <string_view>

#include "plugin/nsis_api_win32.h"

namespace plugin {

/// The installer's stack of strings, as one plugin call sees it. Its strings
/// are UTF-16; the plugin's are UTF-8.
class NsisStack {
 public:
  /// `string_size` is the installer's string size in UTF-16 units, zero
  /// included.
  NsisStack(nsis::StackEntry** top, int string_size);

  /// Takes the top entry off the stack, without reading its text: the
  /// caller owns it then, and frees it with GlobalFree. nullptr on an empty
  /// stack.
  nsis::StackEntry* take();

  /// The most UTF-16 units that one string holds before its zero.
  std::size_t capacity() const { return string_size_ - 1; }

  /// The installer's string size in UTF-16 units, zero included: how far a
  /// string without its zero may be read.
  std::size_t string_size() const { return string_size_; }

  /// A string for push(), allocated the way the installer allocates its
  /// own; nullptr when that fails.
  nsis::StackEntry* new_entry() const;

  /// Sets the text of an entry from new_entry(): `utf8` (well-formed UTF-8),
  /// cut at a whole character to fit the capacity. Never raises.
  void set_text(nsis::StackEntry* entry, std::string_view utf8) const;

  /// Puts an entry from new_entry() on top of the stack, which then owns it.
  void push(nsis::StackEntry* entry);

 private:
  nsis::StackEntry** top_;
  std::size_t string_size_;
};

}  // namespace plugin
