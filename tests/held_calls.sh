# Sourced by tests that hold or fail one system call of the Linux program
# with strace's fault injection.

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

# make_input NAME TAIL: 300 bytes ending in TAIL, and NAME.orig to compare;
# unchanged NAME: whether NAME is still as made.
make_input() {
  { head -c $((300 - ${#2})) /dev/zero | tr '\0' x; printf '%s' "$2"; } >"$1"
  cp "$1" "$1.orig"
}
unchanged() { cmp -s "$1" "$1.orig"; }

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
