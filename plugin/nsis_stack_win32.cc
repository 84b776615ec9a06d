#include "plugin/nsis_stack_win32.h"

#include <cstddef>

#include "plugin/read_guarded_win32.h"

namespace plugin {

NsisStack::NsisStack(nsis::StackEntry** top, int string_size)
    : top_(top), string_size_(string_size > 1 ? static_cast<std::size_t>(string_size) : 1) {}

nsis::StackEntry* NsisStack::take() {
  nsis::StackEntry* entry = *top_;
  if (entry != nullptr) *top_ = entry->next;
  return entry;
}

nsis::StackEntry* NsisStack::new_entry() const {
  const std::size_t size = offsetof(nsis::StackEntry, text) + string_size_ * sizeof(wchar_t);
  return static_cast<nsis::StackEntry*>(GlobalAlloc(GPTR, size));
}

void NsisStack::set_text(nsis::StackEntry* entry, std::string_view utf8) const {
  write_utf16(utf8, entry->text, capacity());
}

void NsisStack::push(nsis::StackEntry* entry) {
  entry->next = *top_;
  *top_ = entry;
}

}  // namespace plugin
