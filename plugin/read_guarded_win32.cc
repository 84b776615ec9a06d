#include "plugin/read_guarded_win32.h"

#include <optional>
#include <utility>

#include "frame/error.h"
#include "frame/failure_message.h"
#include "frame/faults.h"
#include "frame/utf16.h"
#include "frame/utf8.h"
#include "frame/win32.h"
#include "plugin/fault_guard_win32.h"
#include "plugin/read_tag.h"
#include "plugin/tag_in_memory.h"
#include "plugin/utf16_fit.h"

namespace plugin {

namespace {

// A surrogate without its partner has no UTF-8 form. Windows' own
// conversion would put U+FFFD in its place, and the plugin would then read
// another file, the one named with U+FFFD: such a name is refused, as the
// program refuses such a name on its command line.
std::string utf8_name(const wchar_t* name, std::size_t max_units) {
  std::size_t units = 0;
  while (units < max_units && name[units] != L'\0') ++units;
  std::optional<std::string> utf8 =
      frame::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(name), units));
  if (!utf8) throw frame::Error(frame::ErrorKind::refused, frame::utf8::kInvalidSequence);
  return std::move(*utf8);
}

}  // namespace

Outcome read_guarded(const wchar_t* name, std::size_t max_units, wchar_t* text, std::size_t capacity,
                     std::string_view too_long) {
  TagInMemory files(install::platform_files());
  Outcome outcome = Outcome::error;
  auto call = [&] {
    // Nothing below this catch handles a failure.
    try {
      const std::optional<std::string> tag = read_tag(utf8_name(name, max_units), files);
      const std::string_view line = tag ? std::string_view(*tag) : std::string_view();
      if (utf16_fit(line, capacity) != line.size()) throw frame::Error(frame::ErrorKind::refused, too_long);
      write_utf16(line, text, capacity);
      outcome = tag ? Outcome::tag : Outcome::none;
    } catch (...) {
      write_utf16(frame::current_failure().message, text, capacity);
      outcome = Outcome::error;
    }
  };
  if (const std::optional<std::uint32_t> code = run_guarded(call)) {
    files.release();  // the input, if the fault came while it was open
    write_utf16(frame::fault_message(frame::fault_from_exception_code(*code)), text, capacity);
    outcome = Outcome::error;
  }
  return outcome;
}

void write_utf16(std::string_view utf8, wchar_t* out, std::size_t capacity) {
  const std::size_t bytes = utf16_fit(utf8, capacity);
  int units = 0;
  if (bytes > 0)
    units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(bytes), out, static_cast<int>(capacity));
  out[units > 0 ? units : 0] = L'\0';
}

}  // namespace plugin
