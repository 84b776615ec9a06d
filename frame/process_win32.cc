#include "frame/process.h"
#include "frame/startup_win32.h"
#include "install/win32.h"

namespace frame {
namespace {

HANDLE standard_error = nullptr;
bool standard_error_failed = false;

}  // namespace

void win32::take_standard_error() { standard_error = GetStdHandle(STD_ERROR_HANDLE); }

// Standard error is in text mode and unbuffered: one WriteFile per byte, a
// line feed as CR LF in one write. After a failed write nothing more is tried.
void write_standard_error(std::string_view bytes) {
  for (const char& byte : bytes) {
    if (standard_error_failed) return;
    const bool line_feed = byte == '\n';
    DWORD written = 0;
    if (!WriteFile(standard_error, line_feed ? "\r\n" : &byte, line_feed ? 2 : 1, &written, nullptr) || written == 0)
      standard_error_failed = true;
  }
}

void exit_process(int status) {
  // The runtime's own exit functions and streams have nothing to show, and
  // the program's file streams are never flushed on the way out.
  win32::restore_fault_filter();
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace frame
