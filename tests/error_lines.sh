#!/usr/bin/env bash
# Error lines stay whole when many runs share one standard error, as in a
# build log or a CI job: each line leaves the program in one write.
#   error_lines.sh posix|windows PROGRAM
set -u
platform=$1 program=$(realpath "$2")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/held_calls.sh"
eol=$'\n'
[ "$platform" = windows ] && eol=$'\r\n'
[ "$platform" = windows ] && export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

start() {
  if [ "$platform" = windows ]; then wine "$program" "$@"; else "$program" "$@"; fi
}

# --- 200 failing runs at once into one pipe ---
# Long names make long lines, and a torn one likely.
runs=200 pad=$(head -c 150 /dev/zero | tr '\0' n)
for i in $(seq "$runs"); do printf "Error: Cannot open or create file 'missing-%s-%s.bin'%s" "$i" "$pad" "$eol"; done |
  sort >expected
{
  for i in $(seq "$runs"); do start "missing-$i-$pad.bin" tag.txt </dev/null >/dev/null & done
  wait
} 2>&1 | cat >got
sort got >got.sorted
torn=$(comm -13 expected got.sorted | wc -l)
check "$runs runs into one pipe: every line whole ($torn not)" cmp -s expected got.sorted

# --- the system calls of one error line ---
# On Windows those of Wine, which hands each WriteFile to one write.
if [ "$platform" = posix ] && ! can_inject; then
  skip "the writes of one error line: strace cannot trace here"
else
  { head -c 300 /dev/zero; printf 'PROD%%d'; } >percent.bin
  # one_write MESSAGE ARGS...: a run with ARGS writes its error line with
  # MESSAGE in one call, and nothing else on standard error.
  one_write() {
    local want="Error: $1$eol" text
    shift
    if [ "$platform" = windows ]; then
      traced -f -s 300 -e trace=write -o trace wine "$program" "$@" 2>err </dev/null
    else
      traced -s 300 -e trace=write -o trace "$program" "$@" 2>err </dev/null
    fi
    # As strace shows it: a C string with its length.
    text=$(printf '%s' "$want" | sed -z -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/\r/\\r/g' -e 's/\n/\\n/g')
    grep -qF "\"$text\", ${#want})" trace && cmp -s err <(printf '%s' "$want") && return 0
    echo "no one write of the line among $(grep -c 'write(' trace) writes; standard error: $(od -c err | head -3)"
    return 1
  }
  check "one write: missing input" one_write "Cannot open or create file 'missing.bin'" missing.bin tag.txt
  check "one write: failed rendering" one_write "std.format" percent.bin tag.txt
  check "one write: a name with a line feed" one_write "Cannot open or create file 'a${eol}b'" $'a\nb' tag.txt
fi

summary
