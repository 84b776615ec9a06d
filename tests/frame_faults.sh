#!/usr/bin/env bash
# The program frame's reports, from outside: each failure gives exactly one
# error line on standard error and status 1.
#   frame_faults.sh posix|windows PROBE
set -u
platform=$1 probe=$(realpath "$2")
eol=$'\n'
[ "$platform" = windows ] && eol=$'\r\n'
# Wine prints diagnostics into the program's standard error unless told not to.
[ "$platform" = windows ] && export WINEDEBUG=${WINEDEBUG:--all}
io=$(mktemp -d)
trap 'rm -rf "$io"' EXIT
passed=0 failed=0

run_probe() {
  if [ "$platform" = windows ]; then
    wine "$probe" "$@" >"$io/out" 2>"$io/err" </dev/null
  else
    "$probe" "$@" >"$io/out" 2>"$io/err" </dev/null
  fi
  status=$?
}

check() {  # check NAME EXPECTED_STATUS EXPECTED_STDERR
  if [ "$status" = "$2" ] && [ ! -s "$io/out" ] && cmp -s "$io/err" <(printf '%s' "$3"); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $1: status $status (want $2), stderr:"
    od -c "$io/err" | head -5
  fi
}

expect() {  # expect KIND MESSAGE
  run_probe "$1"
  check "$1" 1 "Error: $2$eol"
}

run_probe ok
check ok 0 ""
expect null-write "Access Violation"
expect int-divide "Integer Divide by Zero"
expect float-divide "Float Divide by Zero"
expect recurse "Stack Overflow"
expect std-exception "runtime trouble"
expect int-exception "Unknown exception"
expect error-empty ""
expect error-percent "50%d %s"
expect error-nul "cut"
if [ "$platform" = windows ]; then
  expect error-lf $'two\r\nlines'
  expect raise-unknown "Win32 Exception"
  # The 32-bit address space runs out by itself.
  expect out-of-memory "Out of memory"

  # The start-up's fatal report. With standard error a file the console write
  # fails and a message box follows; without a display it returns at once,
  # and the time limit keeps a box that waits for a click from hanging.
  DISPLAY= timeout 20 wine "$probe" fatal-report >"$io/out" 2>"$io/err" </dev/null
  status=$?
  check "fatal report, message box" 1 ""
  # On a console (a pseudo-terminal) the text goes there, without a line end.
  if command -v script >/dev/null; then
    timeout 20 script -qec "wine '$probe' fatal-report" /dev/null </dev/null >"$io/console" 2>&1
    status=$?
    if [ "$status" = 1 ] && grep -q 'Out of memory' "$io/console" && ! grep -q $'Out of memory\r' "$io/console"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAIL fatal report, console: status $status"; od -c "$io/console" | head -5
    fi
  fi
else
  expect error-lf $'two\nlines'
  if [ -n "${PRODTAG_SANITIZED:-}" ]; then
    echo "SKIP out-of-memory: a sanitizer's allocator reports the failure itself"
  else
    (ulimit -v 200000; exec "$probe" out-of-memory >"$io/out" 2>"$io/err" </dev/null)
    status=$?
    check out-of-memory 1 "Error: Out of memory$eol"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
