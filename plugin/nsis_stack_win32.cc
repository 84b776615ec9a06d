#include "plugin/nsis_stack_win32.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "frame/error.h"
#include "frame/utf16.h"
#include "frame/utf8.h"
#include "plugin/utf16_fit.h"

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

// A surrogate without its partner has no UTF-8 form. Windows' own
// conversion would put U+FFFD in its place, and the plugin would then read
// another file, the one named with U+FFFD: such a string is refused, as the
// program refuses such a name on its command line.
std::string utf8_of(const wchar_t* text, std::size_t units) {
  std::optional<std::string> utf8 =
      frame::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
  if (!utf8) throw frame::Error(frame::utf8::kInvalidSequence);
  return std::move(*utf8);
}

}  // namespace

NsisStack::NsisStack(nsis::StackEntry** top, int string_size)
    : top_(top), string_size_(string_size > 1 ? static_cast<std::size_t>(string_size) : 1) {}

std::string NsisStack::pop() {
  nsis::StackEntry* entry = *top_;
  if (entry == nullptr) throw frame::Error(std::string_view("the installer's stack is empty"));
  // Off the stack before its text is read: whatever happens while reading,
  // the string has been taken, and only it.
  *top_ = entry->next;
  const TakenEntry taken(entry);
  std::size_t units = 0;
  while (units < string_size_ && entry->text[units] != L'\0') ++units;
  return utf8_of(entry->text, units);
}

nsis::StackEntry* NsisStack::new_entry() const {
  const std::size_t size = offsetof(nsis::StackEntry, text) + string_size_ * sizeof(wchar_t);
  return static_cast<nsis::StackEntry*>(GlobalAlloc(GPTR, size));
}

void NsisStack::set_text(nsis::StackEntry* entry, std::string_view utf8) const {
  const std::size_t bytes = utf16_fit(utf8, capacity());
  int units = 0;
  if (bytes > 0)
    units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(bytes), entry->text,
                                static_cast<int>(capacity()));
  entry->text[units > 0 ? units : 0] = L'\0';
}

void NsisStack::push(nsis::StackEntry* entry) {
  entry->next = *top_;
  *top_ = entry;
}

}  // namespace plugin
