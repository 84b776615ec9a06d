#include "plugin/nsis_stack_win32.h"

#include <cstddef>

#include "frame/error.h"
#include "plugin/answer_win32.h"

namespace plugin {
namespace {

// Frees a taken entry on every way out, a raised Error included.
class TakenEntry {
 public:
  explicit TakenEntry(nsis::StackEntry* entry) : entry_(entry) {}
  ~TakenEntry() { GlobalFree(entry_); }
  TakenEntry(const TakenEntry&) = delete;
  TakenEntry& operator=(const TakenEntry&) = delete;

 private:
  nsis::StackEntry* entry_;
};

}  // namespace

NsisStack::NsisStack(nsis::StackEntry** top, int string_size)
    : top_(top), string_size_(string_size > 1 ? static_cast<std::size_t>(string_size) : 1) {}

std::string NsisStack::pop() {
  nsis::StackEntry* entry = *top_;
  if (entry == nullptr)
    throw frame::Error(frame::ErrorKind::usage, std::string_view("the installer's stack is empty"));
  // Off the stack before its text is read: whatever happens while reading,
  // the string has been taken, and only it.
  *top_ = entry->next;
  const TakenEntry taken(entry);
  std::size_t units = 0;
  while (units < string_size_ && entry->text[units] != L'\0') ++units;
  return utf8_name(entry->text, units);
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
