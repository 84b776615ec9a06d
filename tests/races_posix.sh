#!/usr/bin/env bash
# What runs beside the Linux program cannot make it harm the input or leave a
# torn tag file. The program is held at a chosen system call by strace's
# delay injection; the test waits until it is there (an open file or a lock
# seen in /proc), acts, and checks the files afterwards.
#   races_posix.sh PROGRAM
set -u
program=$(realpath "$1")
. "$(dirname "$0")/held_calls.sh"
. "$(dirname "$0")/checks.sh"
need_injection
root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$root"' EXIT
cd "$root" || exit 2

# held SYSCALL WHEN enter|exit ARGS...: starts the program in the background,
# held for 2 seconds at the WHEN-th call of SYSCALL; its status goes to
# $root/status, its standard error to $root/err.
# held_on FILE SYSCALL enter|exit ARGS...: held at the first SYSCALL on FILE
# (an absolute path), for calls that a sanitizer's runtime makes too.
held() {
  local call=$1 when=$2 side=$3
  shift 3
  { traced -o /dev/null -e trace="$call" -e inject="$call:delay_$side=2000000:when=$when" \
      "$program" "$@" 2>"$root/err"; echo $? >"$root/status"; } &
  held_job=$!
}
held_on() {
  local file=$1 call=$2 side=$3
  shift 3
  { traced -o /dev/null -P "$file" -e trace="$call" -e inject="$call:delay_$side=2000000:when=1" \
      "$program" "$@" 2>"$root/err"; echo $? >"$root/status"; } &
  held_job=$!
}
finish_held() { wait "$held_job"; status=$(cat "$root/status"); }

wait_for() {  # wait_for COMMAND...: polls for up to 10 s
  local i
  for i in $(seq 100); do "$@" && return 0; sleep 0.1; done
  echo "timed out waiting for: $*"
  return 1
}
is_open() { find /proc/[0-9]*/fd -lname "$(realpath "$1")" 2>/dev/null | grep -q .; }
is_locked() { grep -q "FLOCK .* $2 .*:$(stat -c %i "$1" 2>/dev/null) " /proc/locks; }  # is_locked FILE READ|WRITE

# Which call of each kind is the program's own: in a dynamically linked or
# sanitized build, the loader and the runtime come first.
mkdir count
make_input count/in.bin "PROD 1.0"
numbers() { (cd count && call_number "$@" "$program" in.bin tag.txt); }
open_tag=$(numbers openat '"tag.txt"') lock_tag=$(numbers flock LOCK_EX) stat_tag=$(numbers newfstatat '"tag.txt"')

# --- a name repointed at the input while the tag file is being opened ---
# The tag name starts as a symlink to a file with older, longer content and
# is swapped to the input at each point of the open. Before the open the
# program must refuse the input; after it, the file opened is the one used.
swap_to_input() { ln -s in.bin next && mv -T next tag.txt; }
for point in "openat $open_tag enter" "openat $open_tag exit" "flock $lock_tag enter" "flock $lock_tag exit" \
    "write 1 enter"; do
  rm -f tag.txt
  make_input in.bin "PROD 1.0"
  printf 'an older and longer tag line\r\n' >fresh.txt
  ln -s fresh.txt tag.txt
  read -r call when side <<<"$point"
  if [ "$call" = write ]; then
    held_on "$root/fresh.txt" write enter in.bin tag.txt
  else
    held "$call" "$when" "$side" in.bin tag.txt
  fi
  if [ "$point" = "openat $open_tag enter" ]; then wait_for is_locked in.bin READ; else wait_for is_open fresh.txt; fi
  swap_to_input
  finish_held
  check "swap at $point: input unchanged" unchanged in.bin
  if [ "$point" = "openat $open_tag enter" ]; then
    check "swap at $point: refused" [ "$status" = 1 ]
    check "swap at $point: message" holds err $'Error: Cannot open or create file \'tag.txt\'\n'
    check "swap at $point: other file untouched" holds fresh.txt $'an older and longer tag line\r\n'
  else
    check "swap at $point: status" [ "$status" = 0 ]
    check "swap at $point: the opened file holds the tag" holds fresh.txt $'PROD 1.0\r\n'
  fi
done

# Without locks (a file system that has none), a name swapped to the input
# after its check and before the open is refused by the check on the file
# that was opened, and by nothing else.
rm -f tag.txt
make_input in.bin "PROD 1.0"
printf 'an older and longer tag line\r\n' >fresh.txt
ln -s fresh.txt tag.txt
{ traced -o "$root/log" -e trace=newfstatat,flock -e inject=flock:error=ENOLCK \
    -e inject=newfstatat:delay_exit=2000000:when="$stat_tag" "$program" in.bin tag.txt 2>"$root/err"
  echo $? >"$root/status"; } &
held_job=$!
wait_for grep -qs '"tag.txt".*DELAYED' "$root/log"
swap_to_input
finish_held
check "no locks, swap after the name's check: refused" [ "$status" = 1 ]
check "no locks, swap after the name's check: message" holds err $'Error: Cannot open or create file \'tag.txt\'\n'
check "no locks, swap after the name's check: input unchanged" unchanged in.bin
check "no locks, swap after the name's check: other file untouched" holds fresh.txt $'an older and longer tag line\r\n'

# The same race left to the scheduler: a symlink swapped back and forth as
# fast as possible while the program runs again and again.
rm -f tag.txt
make_input in.bin "PROD 2.0"
: >fresh.txt
ln -s fresh.txt tag.txt
(
  while :; do
    ln -s in.bin a && mv -T a tag.txt
    ln -s fresh.txt b && mv -T b tag.txt
  done
) &
swapper=$!
harmed=0
for i in $(seq 300); do
  "$program" in.bin tag.txt 2>/dev/null
  unchanged in.bin || { harmed=1; make_input in.bin "PROD 2.0"; }
done
kill "$swapper"; wait "$swapper" 2>/dev/null
check "swap loop: the input is never harmed" [ "$harmed" = 0 ]

# The check of the tag name tells whether to lock the file before the open;
# a name swapped between a FIFO and a regular file meanwhile is set right by
# the file opened: a regular file is locked and cut all the same, a FIFO is
# not held locked. The run is held at the open of the name, then at its write.
mkfifo race.fifo
exec 5<>race.fifo
for swap in "race.fifo fresh.txt" "fresh.txt race.fifo"; do
  read -r before after <<<"$swap"
  name="a tag name swapped from $before to $after before its open"
  rm -f tag.txt
  make_input in.bin "PROD 1.0"
  printf 'an older and longer tag line\r\n' >fresh.txt
  ln -s "$before" tag.txt
  { traced -o /dev/null -P "$root/tag.txt" -P "$root/$after" -e trace=openat,write \
      -e inject=openat:delay_enter=2000000:when=1 -e inject=write:delay_enter=2000000:when=1 \
      "$program" in.bin "$root/tag.txt" 2>"$root/err"; echo $? >"$root/status"; } &
  held_job=$!
  if held_program "$held_job" "$program" openat >/dev/null; then
    ln -s "$after" next && mv -T next tag.txt
    if held_program "$held_job" "$program" write >/dev/null; then
      if [ "$after" = fresh.txt ]; then
        check "$name: the regular file is locked" is_locked fresh.txt WRITE
      else
        check "$name: the FIFO is not held locked" not is_locked race.fifo WRITE
      fi
    else
      check "$name: held at the write" false
    fi
  else
    check "$name: held at the open" false
  fi
  finish_held
  check "$name: status 0 [$(cat err)]" [ "$status" = 0 ]
  if [ "$after" = fresh.txt ]; then
    check "$name: the file cut, then the tag" holds fresh.txt $'PROD 1.0\r\n'
  else
    timeout 10 head -c 10 <&5 >got
    check "$name: the tag through the FIFO" holds got $'PROD 1.0\r\n'
  fi
done
exec 5<&-
rm -f race.fifo tag.txt

# --- two runs at once ---
make_input one.bin "PROD one"
make_input two.bin "PROD the second, longer tag"
line_one=$'PROD one\r\n' line_two=$'PROD the second, longer tag\r\n'

rm -f tag.txt
held_on "$root/tag.txt" write enter one.bin tag.txt
wait_for is_locked tag.txt WRITE
"$program" two.bin tag.txt 2>err2
check "tag file in use: the second run is refused" [ $? = 1 ]
check "tag file in use: message" holds err2 $'Error: Cannot open or create file \'tag.txt\'\n'
finish_held
check "tag file in use: the first run succeeds" [ "$status" = 0 ]
check "tag file in use: the first run's tag is whole" holds tag.txt "$line_one"

rm -f tag.txt
held_on "$root/one.bin" read enter one.bin tag.txt
wait_for is_locked one.bin READ
"$program" two.bin one.bin 2>err2
check "tag file is another run's input: refused" [ $? = 1 ]
check "tag file is another run's input: message" holds err2 $'Error: Cannot open or create file \'one.bin\'\n'
check "tag file is another run's input: unchanged" unchanged one.bin
finish_held
check "tag file is another run's input: that run succeeds" [ "$status" = 0 ]

held_on "$root/tag.txt" write enter one.bin tag.txt
wait_for is_locked tag.txt WRITE
"$program" tag.txt other.txt 2>err2
check "input is another run's tag file: refused" [ $? = 1 ]
check "input is another run's tag file: message" holds err2 $'Error: Cannot open or create file \'tag.txt\'\n'
finish_held
check "input is another run's tag file: the tag is whole" holds tag.txt "$line_one"

torn=0
for i in $(seq 100); do
  "$program" one.bin tag.txt 2>/dev/null &
  "$program" two.bin tag.txt 2>/dev/null &
  wait
  holds tag.txt "$line_one" || holds tag.txt "$line_two" || torn=$((torn + 1))
done
check "overlapping pairs never leave a torn tag file ($torn torn)" [ "$torn" = 0 ]

# --- runs sharing a file that is not a regular one ---
# A pipe, a FIFO or a device has nothing to tear, and every run that opens
# it opens the same inode: runs writing into one at once are not refused,
# and neither is a run reading one that another holds locked.
program_has_open() {  # program_has_open FILE: whether a run of the program has FILE open
  local fd
  for fd in $(find /proc/[0-9]*/fd -lname "$1" 2>/dev/null); do
    [ "$(readlink "${fd%/fd/*}/exe")" = "$program" ] && return 0
  done
  return 1
}
rm -f tag.txt
mkfifo fifo
exec 5<>fifo  # the reader, there before either run; the runs get no copy
held_on "$root/fifo" write enter one.bin fifo 5<&-
wait_for program_has_open "$root/fifo"
"$program" two.bin fifo 2>err2 5<&-
check "a FIFO another run is writing: the second run writes too" [ $? = 0 ]
finish_held
check "a FIFO another run is writing: the first run succeeds" [ "$status" = 0 ]
timeout 10 head -c $((${#line_one} + ${#line_two})) <&5 >got
exec 5<&-
check "a FIFO another run is writing: both lines whole" holds got "$line_two$line_one"

ln -s /dev/full full
held_on /dev/full write enter one.bin full
wait_for program_has_open /dev/full
"$program" two.bin full 2>err2
check "a full device another run is writing: status" [ $? = 1 ]
check "a full device another run is writing: the write fails, not the open" \
  holds err2 $'Error: Unable to write to stream\n'
finish_held
check "a full device another run is writing: that run's status" [ "$status" = 1 ]
check "a full device another run is writing: that run's message" holds err $'Error: Unable to write to stream\n'

exec 5<>fifo
if flock -x -n 5; then
  "$program" fifo tag.txt 2>err2 5<&-
  check "input a FIFO another holds locked: not refused at the open" holds err2 $'Error: unable to move file pointer\n'
else
  skip "input a FIFO another holds locked: flock(1) cannot lock it"
fi
exec 5<&-

# The same left to the scheduler: runs started together into one pipe
# through /dev/stdout, and into a symlink to /dev/full.
: >statuses
: >errors
(
  for i in $(seq 50); do
    { "$program" one.bin /dev/stdout 2>>errors; echo $? >>statuses; } &
    { "$program" two.bin /dev/stdout 2>>errors; echo $? >>statuses; } &
  done
  wait
) | cat >piped.txt
check "100 runs into one pipe: every one succeeds ($(wc -l <errors) error lines)" \
  eval '[ ! -s errors ] && [ "$(grep -cx 0 statuses)" = 100 ]'
check "100 runs into one pipe: every tag line whole" \
  cmp -s <(sort piped.txt) <(for i in $(seq 50); do printf '%s' "$line_one$line_two"; done | sort)
: >statuses
: >errors
(
  for i in $(seq 200); do { "$program" one.bin full 2>>errors; echo $? >>statuses; } & done
  wait
)
check "200 runs into a full device: every one fails at the write ($(grep -vcx "Error: Unable to write to stream" errors) others)" \
  eval '[ "$(grep -cx "Error: Unable to write to stream" errors)" = 200 ] && [ "$(wc -l <errors)" = 200 ]'
check "200 runs into a full device: every status 1" [ "$(grep -cx 1 statuses)" = 200 ]

summary
