#!/usr/bin/env bash
# The program frame's reports, from outside: each failure gives exactly one
# error line on standard error and status 1.
#   frame_faults.sh posix|windows PROBE [UNWIND_PROBE]
# UNWIND_PROBE (Windows): tests/unwind_probe_win32.cc.
set -u
platform=$1 probe=$(realpath "$2")
unwind_probe=${3:+$(realpath "$3")}
. "$(dirname "$0")/checks.sh"
eol=$'\n'
[ "$platform" = windows ] && eol=$'\r\n'
# Wine prints diagnostics into the program's standard error unless told not to.
[ "$platform" = windows ] && export WINEDEBUG=${WINEDEBUG:--all}
io=$(mktemp -d)
trap 'rm -rf "$io"' EXIT

run_probe() {
  if [ "$platform" = windows ]; then
    wine "$probe" "$@" >"$io/out" 2>"$io/err" </dev/null
  else
    "$probe" "$@" >"$io/out" 2>"$io/err" </dev/null
  fi
  status=$?
}

reported() {  # reported EXPECTED_STATUS EXPECTED_STDERR: the last run's outcome
  [ "$status" = "$1" ] && [ ! -s "$io/out" ] && cmp -s "$io/err" <(printf '%s' "$2") && return 0
  echo "status $status (want $1), stderr:"
  od -c "$io/err" | head -5
  return 1
}

reported_error() {  # reported_error EXPECTED_STATUS EXPECTED_STDERR: as reported, whatever the output
  [ "$status" = "$1" ] && cmp -s "$io/err" <(printf '%s' "$2") && return 0
  echo "status $status (want $1), stderr:"
  od -c "$io/err" | head -5
  return 1
}

expect() {  # expect KIND MESSAGE
  run_probe "$1"
  check "$1" reported 1 "Error: $2$eol"
}

run_probe ok
check ok reported 0 ""
expect null-write "Access Violation"
expect int-divide "Integer Divide by Zero"
expect float-divide "Float Divide by Zero"
expect recurse "Stack Overflow"
expect std-exception "runtime trouble"
expect int-exception "Unknown exception"
# The C++ library's failures with its own messages, whichever runtime raised them.
expect past-end "basic_string::substr: __pos (which is 5) > this->size() (which is 3)"
expect too-long "basic_string::_M_create"
expect error-empty ""
expect error-percent "50%d %s"
expect error-nul "cut"
# Longer than the buffer that the error line is written from, line feeds
# at every offset of it on Linux and Windows.
long=
for i in $(seq 60); do long+=$(head -c $((80 + i % 7)) /dev/zero | tr '\0' x)$'\n'; done
expect error-long "${long//$'\n'/$eol}"
if [ "$platform" = windows ]; then
  expect error-lf $'two\r\nlines'
  expect raise-unknown "Win32 Exception"
  # The 32-bit address space runs out by itself.
  expect out-of-memory "Out of memory"
  # terminate, which only a defect reaches, says what the library's handler
  # says, the type's name as the compiler wrote it, and ends as it does.
  run_probe terminate
  check terminate reported 3 $'terminate called after throwing an instance of \'N12_GLOBAL__N_17TroubleE\'\n  what():  runtime trouble\n'
  # So does an exception that no frame catches, once the unwinder has walked
  # main's frame to the end of the stack; before that, a frame that realigns
  # the stack caught one.
  wine "$unwind_probe" >"$io/out" 2>"$io/err" </dev/null
  status=$?
  check "unwinding: caught in a realigned frame" cmp -s "$io/out" <(printf 'caught in a realigned frame: nobody caught this\r\n')
  check "unwinding: nothing catches" reported_error 3 $'terminate called after throwing an instance of \'N12_GLOBAL__N_17TroubleE\'\n  what():  nobody caught this\n'

  # The start-up's fatal report. With standard error a file the console write
  # fails and a message box follows; without a display it returns at once,
  # and the time limit keeps a box that waits for a click from hanging.
  DISPLAY= timeout 20 wine "$probe" fatal-report >"$io/out" 2>"$io/err" </dev/null
  status=$?
  check "fatal report, message box" reported 1 ""
  # On a console (a pseudo-terminal) the text goes there, without a line end.
  if command -v script >/dev/null; then
    timeout 20 script -qec "wine '$probe' fatal-report" /dev/null </dev/null >"$io/console" 2>&1
    status=$?
    on_console() {
      [ "$status" = 1 ] && grep -q 'Out of memory' "$io/console" && ! grep -q $'Out of memory\r' "$io/console" &&
        return 0
      echo "status $status"; od -c "$io/console" | head -5
      return 1
    }
    check "fatal report, console" on_console
  else
    skip "fatal report, console: no script (package bsdutils)"
  fi
else
  expect error-lf $'two\nlines'
  # A sanitizer's allocator reports the failure itself: that build is not
  # asked.
  if [ -z "${PRODTAG_SANITIZED:-}" ]; then
    (ulimit -v 200000; exec "$probe" out-of-memory >"$io/out" 2>"$io/err" </dev/null)
    status=$?
    check out-of-memory reported 1 "Error: Out of memory$eol"
  fi
fi

summary
