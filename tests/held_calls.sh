# Sourced by tests that hold or fail one system call of the Linux program
# with strace's fault injection; it sources checks.sh, whose make_input and
# unchanged make the inputs and tell whether they were harmed.
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# strace ARGS...: LeakSanitizer cannot work under ptrace and would fail a
# sanitized program's run; leaks are looked for in the untraced runs.
traced() { ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace "$@"; }

# Whether strace may trace here (ptrace can be forbidden in containers).
can_inject() { strace -o /dev/null -e inject=getpid:delay_enter=1 true 2>/dev/null; }

# need_injection: a script that cannot run without it ends as skipped.
need_injection() {
  can_inject && return 0
  echo "SKIP: strace cannot trace here"
  exit 77
}

# call_number SYSCALL PATTERN PROGRAM ARGS...: which call of SYSCALL (1 for
# the first) in a run of PROGRAM is the first whose strace line matches
# PATTERN. A dynamically linked or sanitized program makes calls of its own
# before the program's.
call_number() {
  local call=$1 pattern=$2 log
  shift 2
  log=$(mktemp)
  traced -o "$log" -e trace="$call" "$@" >/dev/null 2>&1
  grep -v -e '^+++' -e '^---' "$log" | grep -n -m1 -e "$pattern" | cut -d: -f1
  rm -f "$log"
}

# syscall_number NAME: the x86_64 number of a call, as /proc/PID/syscall shows it.
syscall_number() {
  local -A numbers=([write]=1 [pwrite64]=18 [writev]=20 [pwritev]=296 [pwritev2]=328 [sendfile]=40
    [copy_file_range]=326 [splice]=275 [fsync]=74 [fdatasync]=75 [ftruncate]=77 [fallocate]=285
    [fchmod]=91 [fchown]=93 [rename]=82 [renameat]=264 [renameat2]=316 [link]=86 [linkat]=265
    [unlink]=87 [unlinkat]=263 [close]=3 [openat]=257 [read]=0 [pread64]=17 [flock]=73 [fsetxattr]=190
    [llistxattr]=195)
  echo "${numbers[$1]}"
}

# traced_program TRACER PROGRAM: the process of PROGRAM below the strace
# process TRACER.
descendants() {  # descendants PID: every process below PID
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do echo "$child"; descendants "$child"; done
}
traced_program() {
  local p
  for p in $(descendants "$1"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" != strace ] && tr '\0' '\n' 2>/dev/null <"/proc/$p/cmdline" |
      grep -qxF "$2" && { echo "$p"; return 0; }
  done
  return 1
}

# held_at PID NUMBER: PID stopped by the tracer in the call of that number.
held_at() {
  [ "$(cut -d' ' -f1 /proc/"$1"/syscall 2>/dev/null)" = "$2" ] && [ "$(awk '{ print $3 }' /proc/"$1"/stat)" = t ]
}

# held_program TRACER PROGRAM CALL: waits, for about 5 s at most, until
# PROGRAM below the strace process TRACER is held in CALL, and prints its
# process. Every traced call stops the program for a moment: held means seen
# in the same call, with the same arguments, twice 0.2 s apart.
held_program() {
  local tracer=$1 program=$2 number pid first
  number=$(syscall_number "$3")
  for _ in $(seq 100); do
    if pid=$(traced_program "$tracer" "$program") && held_at "$pid" "$number"; then
      first=$(cat /proc/"$pid"/syscall)
      sleep 0.2
      held_at "$pid" "$number" && [ "$(cat /proc/"$pid"/syscall)" = "$first" ] && { echo "$pid"; return 0; }
    fi
    sleep 0.05
  done
  return 1
}

# kill_held TRACER PID: kills PID, held by the strace process TRACER, then
# TRACER, which would sit out the rest of its delay; returns once both are gone.
kill_held() {
  kill -KILL "$2"
  kill -KILL "$1" 2>/dev/null
  { wait "$1"; } 2>/dev/null
  while [ -e /proc/"$2" ]; do sleep 0.05; done
}
