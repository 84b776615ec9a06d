#include "frame/startup_win32.h"

#include <cstring>
#include <new>

#include "install/win32.h"

namespace frame::win32 {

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

ArgumentList process_arguments() {
  const char* const command_line = GetCommandLineA();
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0) fatal_report("Out of memory");
  // This is before the program frame runs, so the start-up reports its own
  // lack of memory.
  try {
    return split_command_line(command_line, reported_module_path(path, length), system_lead_bytes());
  } catch (const std::bad_alloc&) {
    fatal_report("Out of memory");
  }
}

namespace {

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

void fatal_report(const char* message) {
  const HANDLE standard_error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  const auto length = static_cast<DWORD>(std::strlen(message));
  if (standard_error == INVALID_HANDLE_VALUE || !WriteConsoleA(standard_error, message, length, &written, nullptr))
    show_message_box(message);
  ExitProcess(1);
}

}  // namespace frame::win32
