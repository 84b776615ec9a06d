// ProdTag.dll: the tag extraction command inside an NSIS 3 Unicode
// installer's own process, with the tag file kept in memory.
//
//   ProdTag::Read     in: the file's path on the stack
//                     out: the text, and above it the outcome
//
//   outcome   text
//   tag       the tag line without its CR LF
//   none      empty: the file's last 100 bytes hold no marker
//   error     the message that the program prints after "Error: "
//
// This is the plugin's frame: its one catch turns a raised Error into the
// outcome error with the same message, and a processor fault inside the call
// becomes the outcome error with the program's message for it. Either way
// the call takes exactly its one string off the stack and puts exactly two
// on: the two are allocated before anything can fail.

#include <optional>
#include <string>
#include <string_view>

#include "frame/error.h"
#include "frame/failure_message.h"
#include "frame/faults.h"
#include "plugin/fault_guard_win32.h"
#include "plugin/nsis_api_win32.h"
#include "plugin/nsis_stack_win32.h"
#include "plugin/read_tag.h"
#include "plugin/tag_in_memory.h"
#include "plugin/utf16_fit.h"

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

  /// Whether `text` fits whole.
  bool fits(std::string_view text) const { return plugin::utf16_fit(text, stack_.capacity()) == text.size(); }

  /// Never raises, so that the catch can say what it caught.
  void set(std::string_view outcome, std::string_view text) {
    stack_.set_text(outcome_, outcome);
    stack_.set_text(text_, text);
  }

  void push() {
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
  plugin::TagInMemory files(install::platform_files());

  auto call = [&] {
    // The one catch of the plugin: nothing below it handles a failure.
    try {
      const std::optional<std::string> tag = plugin::read_tag(stack.pop(), files);
      if (!tag)
        reply.set("none", "");
      else if (!reply.fits(*tag))
        throw frame::Error(kTagTooLong);
      else
        reply.set("tag", *tag);
    } catch (...) {
      reply.set("error", frame::failure_message());
    }
  };
  if (const std::optional<std::uint32_t> code = plugin::run_guarded(call)) {
    files.release();  // the input, if the fault came while it was open
    reply.set("error", frame::fault_message(frame::fault_from_exception_code(*code)));
  }
  reply.push();
}
