// The console start-up on Windows.
//
// On Windows NT the command line is read as the caller wrote it, in UTF-16,
// and turned into UTF-8 here. The ANSI command line that the system would
// make of it puts a look-alike in place of every character outside the code
// page (A for a macron A, a backslash for a fullwidth one, a double quote for
// a fullwidth one, ? for the rest), which names another file or cuts an
// argument in two. The UTF-8 text is split by the same rules as ANSI text,
// with no lead bytes, and its names reach the file calls unchanged.
//
// Windows 95, 98 and ME have only the ANSI command line, split with the lead
// bytes of the system's code page.

#include "frame/startup_win32.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "frame/command_line.h"
#include "frame/error.h"
#include "frame/process.h"
#include "frame/process_win32.h"
#include "frame/utf16.h"
#include "frame/utf8.h"
#include "frame/win32.h"
#include "frame/windows_nt_win32.h"

namespace frame::win32 {
namespace {

// The longest path that Windows has, in UTF-16 units with the zero.
constexpr std::size_t kLongestPath = 32768;

LeadByteSet system_lead_bytes() {
  const UINT code_page = GetACP();
  if (std::optional<LeadByteSet> built_in = built_in_lead_bytes(code_page)) return *built_in;
  LeadByteSet set;
  CPINFO info;
  if (GetCPInfo(code_page, &info) && info.MaxCharSize > 1) {
    // Pairs of first and last byte, ended by a zero pair.
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
      for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) set.set(b);
  }
  return set;
}

ArgumentList ansi_arguments() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0) fatal_report("Out of memory");
  return split_command_line(GetCommandLineA(), reported_module_path(path, length), system_lead_bytes());
}

// A path that fills the buffer may have been cut short, so the buffer grows
// until the whole path fits.
std::u16string wide_module_path() {
  std::u16string buffer(MAX_PATH, u'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer.data()), static_cast<DWORD>(buffer.size()));
    if (length == 0) fatal_report("Out of memory");
    if (length < buffer.size() || buffer.size() >= kLongestPath)
      return std::u16string(reported_module_path(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

// nullopt when the command line or the program's path holds a surrogate
// without its partner: no UTF-8 name can stand for it.
std::optional<ArgumentList> wide_arguments() {
  const std::optional<std::string> line =
      utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(GetCommandLineW())));
  const std::optional<std::string> path = utf8_from_utf16(wide_module_path());
  if (!line || !path) return std::nullopt;
  return split_command_line(*line, *path, *built_in_lead_bytes(kUtf8CodePage));
}

// Refused inside the program frame, whose one catch reports it as it reports
// any name that is not UTF-8.
int refuse_command_line(frame::ArgVector) { throw frame::Error(frame::utf8::kInvalidSequence); }

// USER32 is bound only here: merely importing it makes every start of the
// program set up the windowing system.
void show_message_box(const char* message) {
  using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
  const HMODULE user32 = LoadLibraryA("user32.dll");
  if (user32 == nullptr) return;
  const FARPROC address = GetProcAddress(user32, "MessageBoxA");
  if (address == nullptr) return;
  const auto message_box = reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void (*)()>(address));
  message_box(nullptr, message, "", MB_ICONHAND | MB_TASKMODAL);
}

}  // namespace

void start(Command command) {
  std::optional<ArgumentList> args;
  // This is before the program frame runs, so the start-up reports its own
  // lack of memory.
  try {
    if (frame::win32::is_windows_nt())
      args = wide_arguments();
    else
      args = ansi_arguments();
  } catch (const std::bad_alloc&) {
    fatal_report("Out of memory");
  }
  take_standard_error();
  exit_process(args ? run(args->count(), args->entries(), command) : run(0, nullptr, refuse_command_line));
}

void fatal_report(const char* message) {
  const HANDLE standard_error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  const auto length = static_cast<DWORD>(std::strlen(message));
  if (standard_error == INVALID_HANDLE_VALUE || !WriteConsoleA(standard_error, message, length, &written, nullptr))
    show_message_box(message);
  ExitProcess(1);
}

}  // namespace frame::win32
