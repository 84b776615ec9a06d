#include "frame/process_win32.h"

#include <cstddef>

#include "frame/faults_win32.h"
#include "frame/line_buffer.h"
#include "frame/process.h"
#include "frame/win32.h"
#include "frame/write_all.h"

namespace frame {
namespace {

// The fault filter may run with about 2 KB of stack left after a stack
// overflow; the buffer has to fit in there beside WriteFile's own frames.
constexpr std::size_t kChunk = 512;

HANDLE standard_error = nullptr;
bool standard_error_failed = false;

// After a failed write nothing more is tried.
void write_to_standard_error(std::string_view bytes) {
  if (!standard_error_failed && !win32::write_to(standard_error, bytes)) standard_error_failed = true;
}

}  // namespace

// In pieces that WriteFile's DWORD can count.
bool win32::write_to(HANDLE handle, std::string_view bytes) {
  return write_all(bytes.data(), bytes.size(), [handle](const char* part, std::size_t size) {
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    return WriteFile(handle, part, piece, &written, nullptr) ? static_cast<std::ptrdiff_t>(written) : 0;
  });
}

void win32::take_standard_error() { standard_error = GetStdHandle(STD_ERROR_HANDLE); }

const std::string_view kLineEnd = "\r\n";

// Standard error is in text mode: a line feed goes out as CR LF, in the same
// write as the bytes around it.
void write_standard_error(std::initializer_list<std::string_view> parts) {
  LineBuffer<kChunk> buffer(kLineEnd, write_to_standard_error);
  for (const std::string_view part : parts) buffer.append(part);
  buffer.flush();
}

// Standard output takes the bytes as they are: a stamped file goes there too.
bool write_standard_output(std::string_view bytes) { return win32::write_to(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

void ignore_write_signals() {}

void exit_process(int status) {
  // The runtime's own exit functions and streams have nothing to show, and
  // the program's file streams are never flushed on the way out.
  win32::restore_fault_filter();
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace frame
