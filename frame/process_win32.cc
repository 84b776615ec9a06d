#include "frame/faults_win32.h"
#include "frame/line_buffer.h"
#include "frame/process.h"
#include "frame/process_win32.h"
#include "install/win32.h"

namespace frame {
namespace {

// The fault filter may run with about 2 KB of stack left after a stack
// overflow; the buffer has to fit in there beside WriteFile's own frames.
constexpr std::size_t kChunk = 512;

HANDLE standard_error = nullptr;
bool standard_error_failed = false;

// After a failed write nothing more is tried.
void write_all(std::string_view bytes) {
  while (!bytes.empty() && !standard_error_failed) {
    DWORD written = 0;
    if (!WriteFile(standard_error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      standard_error_failed = true;
      return;
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

void win32::take_standard_error() { standard_error = GetStdHandle(STD_ERROR_HANDLE); }

// Standard error is in text mode: a line feed goes out as CR LF, in the same
// write as the bytes around it.
void write_standard_error(std::initializer_list<std::string_view> parts) {
  LineBuffer<kChunk> buffer("\r\n", write_all);
  for (const std::string_view part : parts) buffer.append(part);
  buffer.flush();
}

void ignore_write_signals() {}

void exit_process(int status) {
  // The runtime's own exit functions and streams have nothing to show, and
  // the program's file streams are never flushed on the way out.
  win32::restore_fault_filter();
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace frame
