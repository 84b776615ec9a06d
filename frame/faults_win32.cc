// Processor faults as structured exceptions. The top-level filter sees only
// what nothing else handled: a C++ throw never reaches it, nor do the
// exceptions that Windows' own libraries raise and handle. It may run with
// about 2 KB of stack left after a stack overflow, so it writes a fixed text
// through a small buffer and nothing else.

#include "frame/faults_win32.h"

#include "frame/error_line.h"
#include "frame/faults.h"
#include "frame/win32.h"

namespace frame {
namespace {

LPTOP_LEVEL_EXCEPTION_FILTER replaced_filter = nullptr;

LONG WINAPI on_fault(EXCEPTION_POINTERS* info) {
  fail_with(fault_message(fault_from_exception_code(info->ExceptionRecord->ExceptionCode)));
}

}  // namespace

void catch_faults() { replaced_filter = SetUnhandledExceptionFilter(on_fault); }

void win32::restore_fault_filter() { SetUnhandledExceptionFilter(replaced_filter); }

}  // namespace frame
