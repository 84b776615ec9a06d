#!/usr/bin/env bash
# Exact command lines through the Windows start-up: each worked example of
# the splitting rules, given to a program with CreateProcessA, comes back as
# the arguments it was split into.
#   command_lines.sh PROBE.exe SPAWN.exe
set -u
probe=$(realpath "$1") spawn=$(realpath "$2")
export WINEDEBUG=${WINEDEBUG:--all}
. "$(dirname "$0")/checks.sh"

# expect ARGUMENT-TEXT EXPECTED: EXPECTED is the arguments, each ended by "|".
expect() {
  local got status
  expect_line "\"$probe\" echo-args $1" "$2"
}
expect_line() {  # expect_line COMMAND-LINE EXPECTED
  got=$(wine "$spawn" "$(hex "$1")" </dev/null 2>&1)
  status=$?
  check "[$1]: got [$got] (status $status), want [$2]" [ "$status:$got" = "0:$2" ]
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
# Blanks and control bytes alike are passed over after the program token.
expect_line "\"$probe\"  "$'\x01'"echo-args in.bin tag.txt" 'in.bin|tag.txt|'

summary
