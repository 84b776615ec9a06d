#!/usr/bin/env bash
# The Linux program's system calls made to fail, or watched, from outside
# with strace: a failed read, a failed close, a file system without locks;
# and that the input is never opened for writing, as strace and a file
# watcher (inotify) see it.
#   injected_posix.sh PROGRAM
set -u
program=$(realpath "$1")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/held_calls.sh"
need strace "no strace (package strace)"
need_injection
root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$root"' EXIT
cd "$root" || exit 2

not_in_trace() { ! grep -E -q "$1" "$root/trace" || { grep -E "$1" "$root/trace"; false; }; }
# A fresh folder holding the input, a hard link and a symlink to it.
fresh() {
  rm -rf "$root/case" && mkdir "$root/case" && cd "$root/case" || exit 2
  make_input in.bin "PROD 1.0"
  ln in.bin link.bin
  ln -s in.bin sym.bin
}
# traced_run STRACE-OPTIONS... -- ARGS...: the program under strace, its
# calls in $root/trace.
traced_run() {
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  traced -o "$root/trace" "${options[@]}" "$program" "$@" >"$root/out" 2>"$root/err" </dev/null
  status=$?
}
# outcome STATUS [MESSAGE]: the last run's status, nothing on standard
# output, and on standard error nothing or that one error line.
outcome() {
  local want=
  [ "$#" -gt 1 ] && want="Error: $2"$'\n'
  [ "$status" = "$1" ] && [ ! -s "$root/out" ] && cmp -s "$root/err" <(printf '%s' "$want") && return 0
  echo "status $status (want $1), stderr: $(cat "$root/err")"
  return 1
}

# --- failed calls ---
fresh
traced_run -P "$PWD/in.bin" -e trace=read -e inject=read:error=EIO:when=1 -- in.bin tag.txt
check "a failed read of the input" outcome 1 "not enough data in stream"
check "a failed read of the input: no tag file" [ ! -e tag.txt ]

# Network and user-space file systems deliver a write at the close and
# report its failure there.
for error in EIO EDQUOT; do
  fresh
  traced_run -P "$PWD/tag.txt" -e trace=close -e inject=close:error=$error -- in.bin tag.txt
  check "a failed close of the tag file ($error)" outcome 1 "Unable to write to stream"
  check "a failed close of the tag file ($error): input unchanged" unchanged in.bin
done
fresh
traced_run -P "$PWD/in.bin" -e trace=close -e inject=close:error=EIO -- in.bin tag.txt
check "a failed close of the input is no failure" outcome 0
check "a failed close of the input: the tag is written" holds tag.txt $'PROD 1.0\r\n'

# --- a file system without locks ---
# Every lock fails as it does there; the run goes on without them, and the
# tag file is still never the input.
for error in ENOLCK EOPNOTSUPP; do
  fresh
  traced_run -e trace=flock -e inject=flock:error=$error -- in.bin tag.txt
  check "locks failing with $error: the run goes on" outcome 0
  check "locks failing with $error: the tag is written" holds tag.txt $'PROD 1.0\r\n'
  for tag in in.bin ./in.bin link.bin sym.bin; do
    traced_run -e trace=flock -e inject=flock:error=$error -- in.bin "$tag"
    check "locks failing with $error: the input as $tag is refused" outcome 1 "Cannot open or create file '$tag'"
    check "locks failing with $error: the input as $tag is unchanged" unchanged in.bin
  done
done

# --- locks held by another ---
# The locks on one file fail as they do when another holder has them: a
# regular file is refused, a device is neither locked nor refused.
held_by_another() { traced_run -P "$1" -e trace=flock -e inject=flock:error=EAGAIN -- "${@:2}"; }
fresh
held_by_another "$PWD/in.bin" in.bin tag.txt
check "locks held by another: a regular input is refused" outcome 1 "Cannot open or create file 'in.bin'"
printf 'older and longer' >tag.txt
held_by_another "$PWD/tag.txt" in.bin tag.txt
check "locks held by another: a regular tag file is refused" outcome 1 "Cannot open or create file 'tag.txt'"
check "locks held by another: a regular tag file is left as it was" holds tag.txt 'older and longer'
held_by_another /dev/zero /dev/zero tag.txt
check "locks held by another: a device as input is read" outcome 0
held_by_another /dev/null in.bin /dev/null
check "locks held by another: a device as tag file is written" outcome 0

# --- the calls of a successful run ---
# On each file, one fstat: the input's before its lock (a device is not
# locked), the tag file's under its lock (its size). Whether to lock the tag
# file comes from the check of its name. A new tag file is not cut.
fresh
for existing in no yes; do
  [ "$existing" = yes ] && printf 'older and longer' >tag.txt
  traced_run -P "$PWD/in.bin" -P "$PWD/tag.txt" -- "$PWD/in.bin" "$PWD/tag.txt"
  calls=$(grep -v '^+++' "$root/trace" | sed 's/(.*//' | paste -sd' ')
  want="openat newfstatat flock lseek read newfstatat openat flock newfstatat write close close"
  [ "$existing" = yes ] && want=${want/newfstatat write/newfstatat ftruncate write}
  check "a run, tag file existing: $existing: status" outcome 0
  check_equal "a run, tag file existing: $existing: the calls on its files" "$want" "$calls"
done
# All of a run's calls, start-up and exit included, where the program is
# linked statically as shipped (a sanitizer's runtime makes calls of its own).
if ! ldd "$program" >/dev/null 2>&1; then
  rm -f tag.txt
  traced_run -f -c -- in.bin tag.txt
  check_equal "the calls of a whole run" 33 "$(awk '$NF == "total" { print $4 }' "$root/trace")"
fi

# --- the input is never opened for writing ---
fresh
for tag in in.bin ./in.bin link.bin sym.bin "$PWD/in.bin"; do
  traced_run -e trace=open,openat,creat -- in.bin "$tag"
  check "the input as $tag: refused" outcome 1 "Cannot open or create file '$tag'"
  check "the input as $tag: no open for writing" not_in_trace 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|creat\('
done

if command -v inotifywait >/dev/null; then
  # A watcher of the folder sees every write-close of a file in it, under
  # the name it was opened by; the last event, a file of its own, shows that
  # everything before it has been seen.
  fresh
  inotifywait -m -e close_write -e modify --format '%e %f' . >"$root/events" 2>"$root/watch" &
  watcher=$!
  wait_for() { local i; for i in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
  wait_for grep -q 'Watches established' "$root/watch"
  for tag in in.bin link.bin sym.bin; do "$program" in.bin "$tag" 2>/dev/null; done
  : >sentinel
  wait_for grep -q sentinel "$root/events"
  kill "$watcher"
  check "a file watcher sees the input neither written nor closed after writing: $(paste -sd, "$root/events")" \
    holds "$root/events" $'CLOSE_WRITE,CLOSE sentinel\n'
else
  skip "no inotifywait (package inotify-tools)"
fi

summary
