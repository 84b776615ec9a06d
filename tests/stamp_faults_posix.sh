#!/usr/bin/env bash
# prodtag-stamp replacing a file in place, failed or killed at each of its
# own system calls: FILE is always either the old bytes or the whole stamped
# file, never a mix; a failure prints one error line and leaves no temporary
# file. The points are found in a traced run: every call the program makes
# from the open of FILE on. A kill waits until /proc shows the program held
# at that call by strace's delay injection.
#   stamp_faults_posix.sh STAMPER
set -u
stamper=$(realpath "$1")
. "$(dirname "$0")/held_calls.sh"
. "$(dirname "$0")/checks.sh"
if ! can_inject || [ "$(uname -m)" != x86_64 ]; then
  echo "SKIP: strace cannot trace here, or not x86_64"
  exit 77
fi
root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$root"' EXIT
cd "$root" || exit 2
mkdir dir

# The calls that change files.
number_names="write pwrite64 writev pwritev pwritev2 sendfile copy_file_range splice fsync fdatasync ftruncate
  fallocate fchmod fchown rename renameat renameat2 link linkat unlink unlinkat close openat read pread64 llistxattr
  fsetxattr"
declare -A number
for call in $number_names; do number[$call]=$(syscall_number "$call"); done
calls=$(printf '%s\n' "${!number[@]}" | sort | paste -sd,)

# Bigger than any buffer, so that the copy takes several calls.
head -c $((3 * 1024 * 1024 + 123)) /dev/urandom | tr P p >old.bin
tag="PROD 50% off € build 7"
cp old.bin dir/in.bin
(cd dir && "$stamper" -o ../new.bin in.bin "$tag") || { echo "FAIL: the stamper does not run"; exit 1; }
cmp -s old.bin new.bin && { echo "FAIL: nothing was stamped"; exit 1; }

# The program's own calls: those from the open of FILE on.
(cd dir && traced -y -o ../log -e trace="$calls" "$stamper" in.bin "$tag") >/dev/null 2>&1
cmp -s new.bin dir/in.bin || { echo "FAIL: the traced run did not stamp"; exit 1; }
grep -v -e '^+++' -e '^---' -e 'resumed>' log >calls.log
start=$(grep -n -m1 '^openat(.*"in.bin"' calls.log | cut -d: -f1)
[ -n "$start" ] || { echo "FAIL: the open of FILE was not seen"; cat calls.log; exit 1; }
# Each point: NAME WHEN LINE, WHEN counting NAME's calls from the start of the
# run. Of a long run of one call, the first three and the last three. Calls on
# pipes are a sanitizer's runtime probing its own memory.
awk -v start="$start" -F'(' '{ n[$1]++ } NR >= start && !/^[a-z0-9_]+\([0-9]+<pipe:/ { print $1, n[$1], NR }' \
  calls.log |
  awk '{ seen[$1]++; line[$1, seen[$1]] = $0; total[$1] = seen[$1]; order[NR] = $1 SUBSEP seen[$1] }
       END { for (i = 1; i in order; i++) { split(order[i], k, SUBSEP)
               if (k[2] <= 3 || k[2] > total[k[1]] - 3) print line[k[1], k[2]] } }' >points
echo "the program's calls: $(cut -d' ' -f1 points | uniq -c |
  awk '{ printf "%s%s ", $2, ($1 > 1 ? " x" $1 : "") }')"

others() { ls -A dir | grep -vx in.bin; }  # anything beside FILE in the folder
kind() {  # kind LINE: the message a failure of that call must give
  local text
  text=$(sed -n "$1p" calls.log)
  case $text in
    openat*'"in.bin"'*) echo "Cannot open file 'in.bin'" ;;
    openat*O_CREAT* | openat*O_TMPFILE*) echo "Cannot create file '" ;;
    read* | pread64*) echo "Cannot read file 'in.bin'" ;;
    write* | pwrite* | sendfile* | copy_file_range* | splice* | fsync* | fdatasync*) echo "Cannot write file '" ;;
    rename*) echo "Cannot replace file 'in.bin'" ;;
  esac
}

# --- each call failing ---
while read -r call when line; do
  [ "$call" = read ] && [ "$when" -gt 3 ] && continue
  name="$call #$when fails"
  cp old.bin dir/in.bin
  (cd dir && traced -o /dev/null -e trace="$call" -e inject="$call:error=EIO:when=$when" \
    "$stamper" in.bin "$tag") >out 2>err
  status=$?
  if [ "$status" = 0 ]; then
    # A call whose failure does no harm: the run must then be whole.
    check "$name, ignored: FILE stamped" cmp -s new.bin dir/in.bin
    check "$name, ignored: nothing printed" [ ! -s out -a ! -s err ]
  else
    check "$name: status 1" [ "$status" = 1 ]
    check "$name: one error line" [ "$(wc -l <err)" = 1 -a "$(grep -c '^Error: ' err)" = 1 ]
    want=$(kind "$line")
    [ -n "$want" ] && check "$name: message [$(cat err)]" grep -qF "Error: $want" err
    check "$name: FILE unchanged" cmp -s old.bin dir/in.bin
  fi
  check "$name: no other file left [$(others | tr '\n' ' ')]" [ -z "$(others)" ]
  rm -f $(others | sed 's|^|dir/|')
done <points

# --- the kernel's copy calls refused, as some file systems and kernels do:
# the copy goes another way ---
for refusal in "copy_file_range ENOSYS" "copy_file_range EXDEV" "copy_file_range EINVAL" \
    "copy_file_range EOPNOTSUPP" "sendfile EINVAL"; do
  read -r call errno <<<"$refusal"
  cp old.bin dir/in.bin
  (cd dir && traced -o /dev/null -e trace=copy_file_range,sendfile -e inject="$call:error=$errno" \
    "$stamper" in.bin "$tag") >out 2>err
  check "$call refused with $errno: quiet" [ $? = 0 -a ! -s out -a ! -s err ]
  check "$call refused with $errno: stamped" cmp -s new.bin dir/in.bin
  (cd dir && traced -o /dev/null -e trace=copy_file_range,sendfile -e inject="$call:error=$errno" \
    "$stamper" -o - in.bin "$tag") 2>err | cat >piped.bin
  check "$call refused with $errno: -o - into a pipe" cmp -s new.bin piped.bin
done

# --- FILE cut short while its bytes are copied: a read failure ---
# The copy: the kernel's copy call, or else the last read.
read -r copy_call copy_when _ < <(grep -m1 -E '^(copy_file_range|sendfile) ' points ||
  grep -E '^(pread64|read) ' points | tail -n 1)
# copy_held ACTION...: stamps dir/in.bin (a copy of old.bin), the stamper
# held for 2 s in its copy call, and runs ACTION once it is held there (not
# after a fixed time: a busy machine may take longer to get there).
copy_held() {
  cp old.bin dir/in.bin
  (cd dir && traced -o /dev/null -e trace="$copy_call" -e inject="$copy_call:delay_enter=2000000:when=$copy_when" \
    "$stamper" in.bin "$tag"; echo $? >../status) >/dev/null 2>err &
  local tracer=$! pid
  pid=$(held_program "$tracer" "$stamper" "$copy_call")
  check "held in the $copy_call for: $*" [ -n "$pid" ]
  "$@"
  check "still held in the $copy_call once done: $*" held_at "$pid" "$(syscall_number "$copy_call")"
  wait "$tracer"
}
copy_held truncate -s 1000 dir/in.bin
check "FILE cut short during the $copy_call: status 1" [ "$(cat status)" = 1 ]
check "FILE cut short during the $copy_call: message" holds err $'Error: Cannot read file \'in.bin\'\n'
check "FILE cut short during the $copy_call: left as it is" cmp -s -n 1000 old.bin dir/in.bin
check "FILE cut short during the $copy_call: no other file" [ -z "$(others)" ]

# --- FILE cut short while its bytes go through a buffer ---
# Standard output opened for appending takes neither of the kernel's copies:
# the bytes are read into a buffer, and the read after the cut gives none.
cp old.bin dir/in.bin
(cd dir && traced -o ../log -e trace=pread64 "$stamper" -o - in.bin "$tag") >>appended.out 2>/dev/null
buffered=$(grep -v -e '^+++' -e '^---' log | grep -n -m1 -e ', 1048576, 1048576)' | cut -d: -f1)
: >appended.out
(cd dir && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec strace -o /dev/null -e trace=pread64 \
  -e inject="pread64:delay_enter=2000000:when=$buffered" "$stamper" -o - in.bin "$tag") >>appended.out 2>err &
tracer=$!
if [ -n "$buffered" ] && held_program "$tracer" "$stamper" pread64 >/dev/null; then
  truncate -s 1000 dir/in.bin
  wait "$tracer"
  status=$?
  check "FILE cut short during a buffered copy: status 1" [ "$status" = 1 ]
  check "FILE cut short during a buffered copy: message" holds err $'Error: Cannot read file \'in.bin\'\n'
  check "FILE cut short during a buffered copy: what was read is what was written" \
    cmp -s -n 1048576 old.bin appended.out
else
  check "FILE cut short during a buffered copy: the program was held at its second read of 1 MiB" false
  kill "$tracer" 2>/dev/null
  wait "$tracer"
fi

# --- FILE written by another program while its bytes are copied ---
append() { printf 'appended meanwhile' >>dir/in.bin; }
copy_held append
check "FILE written during the $copy_call: status 1" [ "$(cat status)" = 1 ]
check "FILE written during the $copy_call: message" holds err $'Error: \'in.bin\' was written while it was being stamped\n'
check "FILE written during the $copy_call: what was written kept" cmp -s <(cat old.bin; printf 'appended meanwhile') dir/in.bin
check "FILE written during the $copy_call: no other file" [ -z "$(others)" ]

# --- killed at each call that changes a file ---
killed=0
while read -r call when line; do
  case $call in
    read | pread64) continue ;;
    rename | renameat | renameat2 | link | linkat) sides="enter exit" ;;
    *) sides=enter ;;
  esac
  for side in $sides; do
    name="killed at $call #$when ($side)"
    cp old.bin dir/in.bin
    (cd dir && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec strace -o /dev/null -e trace="$call" -e inject="$call:delay_$side=10000000:when=$when" \
      "$stamper" in.bin "$tag") >/dev/null 2>&1 &
    tracer=$!
    if ! pid=$(held_program "$tracer" "$stamper" "$call"); then
      check "$name: the program was held there" false
      kill "$tracer" 2>/dev/null
      { wait "$tracer"; } 2>/dev/null
      continue
    fi
    kill_held "$tracer" "$pid"
    killed=$((killed + 1))
    if cmp -s old.bin dir/in.bin; then state=old; elif cmp -s new.bin dir/in.bin; then state=new; else state=mixed; fi
    check "$name: FILE is the old or the new file, not $state" [ "$state" != mixed ]
    case $call:$side in
      rename*:enter) check "$name: not yet replaced" [ "$state" = old ] ;;
      rename*:exit) check "$name: replaced" [ "$state" = new ] ;;
    esac
    [ -n "$(others)" ] && echo "  $name: left behind: $(others | tr '\n' ' ')"
    # The next run stamps the file whatever was left.
    (cd dir && "$stamper" in.bin "$tag") >out 2>err
    check "$name: the next run stamps" cmp -s new.bin dir/in.bin
    rm -f $(others | sed 's|^|dir/|')
  done
done <points
check "some kill points were found ($killed)" [ "$killed" -ge 3 ]

summary
