// ProdTag.dll: the tag extraction command inside an installer's own
// process, with the tag file kept in memory. Two entries over the same
// reading (read_guarded_win32.cc):
//
//   ProdTag::Read   NSIS 3 Unicode: in, the file's path on the stack; out,
//                   the text, and above it the outcome
//   ProdTagRead     any other caller (export_win32.cc)
//
//   outcome   text
//   tag       the tag line without its CR LF
//   none      empty: the file's last 100 bytes hold no marker
//   error     the message that the program prints after "Error: "
//
// Read takes exactly its one string off the stack and puts exactly two on,
// whatever happens: the two are allocated before anything can fail.

#include <string>
#include <string_view>

#include "plugin/read_guarded_win32.h"
#include "plugin/nsis_api_win32.h"
#include "plugin/nsis_stack_win32.h"

namespace {

// The two strings the call hands back, and what they say.
class Reply {
 public:
  explicit Reply(plugin::NsisStack& stack) : stack_(stack), outcome_(stack.new_entry()), text_(stack.new_entry()) {}
  ~Reply() {
    GlobalFree(outcome_);  // none of them, when not pushed
    GlobalFree(text_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  bool allocated() const { return outcome_ != nullptr && text_ != nullptr; }

  nsis::StackEntry* text_entry() { return text_; }
  wchar_t* text() { return text_->text; }

  void push(plugin::Outcome outcome) {
    constexpr std::string_view kNames[] = {"tag", "none", "error"};
    stack_.set_text(outcome_, kNames[static_cast<int>(outcome)]);
    stack_.push(text_);
    stack_.push(outcome_);
    outcome_ = text_ = nullptr;
  }

 private:
  plugin::NsisStack& stack_;
  nsis::StackEntry* outcome_;
  nsis::StackEntry* text_;
};

// NSIS has no room for the whole tag: a cut tag would pass for another.
constexpr std::string_view kTagTooLong = "the tag is longer than the installer's strings";

}  // namespace

extern "C" __declspec(dllexport) void __cdecl Read(HWND, int string_size, wchar_t*, nsis::StackEntry** stack_top,
                                                   nsis::ExtraParameters*) {
  plugin::NsisStack stack(stack_top, string_size);
  Reply reply(stack);
  if (!reply.allocated()) return;  // the installer itself is out of memory: nothing can be said
  // Taken off before its text is read: whatever happens while reading, the
  // string has been taken, and only it.
  nsis::StackEntry* file = stack.take();
  plugin::Outcome outcome = plugin::Outcome::error;
  if (file == nullptr)
    stack.set_text(reply.text_entry(), "the installer's stack is empty");
  else
    outcome = plugin::read_guarded(file->text, stack.string_size(), reply.text(), stack.capacity(), kTagTooLong);
  GlobalFree(file);
  reply.push(outcome);
}
