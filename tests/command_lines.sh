#!/usr/bin/env bash
# Exact command lines through the Windows start-up: each worked example of
# the splitting rules, given to a program with CreateProcessA, comes back as
# the arguments it was split into.
#   command_lines.sh PROBE.exe SPAWN.exe
set -u
probe=$(realpath "$1") spawn=$(realpath "$2")
export WINEDEBUG=${WINEDEBUG:--all}
passed=0 failed=0
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

# expect ARGUMENT-TEXT EXPECTED: EXPECTED is the arguments, each ended by "|".
expect() {
  local got status
  got=$(wine "$spawn" "$(hex "\"$probe\" echo-args $1")" </dev/null 2>&1)
  status=$?
  if [ "$status" = 0 ] && [ "$got" = "$2" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL [$1]: got [$got] (status $status), want [$2]"
  fi
}

expect 'in.bin out.txt' 'in.bin|out.txt|'
expect '"my input.bin" out.txt' 'my input.bin|out.txt|'
expect 'a"b c"d' 'ab cd|'
expect '"" out.txt' '|out.txt|'
expect '"a""b" c' 'ab|c|'
expect '"a "" b"' 'a  b|'
expect 'a\\b' 'a\\b|'
expect 'a\"b' 'a"b|'
expect 'a\\"b c" d' 'a\b c|d|'
expect 'a\\\"b' 'a\"b|'
expect '"C:\dir\\" next' 'C:\dir\|next|'
expect '"C:\dir\" next' 'C:\dir" next|'
expect '"open end' 'open end|'
expect '*.txt ?' '*.txt|?|'
expect '   ' ''
expect $'a\tb \t c' 'a|b|c|'
expect $'x\x01y \x7f' $'x\x01y|\x7f|'

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
