# Sourced by the test scripts, so that all of them count and report alike.
#   check NAME COMMAND...  runs one check: counted, and named when it fails
#   check_equal NAME WANT GOT  a check that GOT is WANT; a failure shows both
#   begin_case NAME        starts a case of several checks (ending the one
#   case_failed WHY          before); case_failed marks it failed, with why;
#   end_case                 end_case ends it, counting it once
#   skip WHY               a check that could not run for want of a tool
#   need COMMAND WHY       the whole script needs COMMAND: without it the
#                          script ends at once as skipped
#   holds FILE TEXT        whether FILE holds exactly TEXT
#   not COMMAND...         whether COMMAND fails
#   escaped TAG            TAG with each % doubled, as the stamper writes it
#   summary                the last command: prints the counts, and fails
#                          (1) when a check failed, else is skipped (77, the
#                          SKIP_RETURN_CODE of every script in CTest) when a
#                          check could not run
passed=0 failed=0 skipped=0 case_name= case_ok=
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $name"; fi
}
check_equal() {
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $1: ${3@Q}, not ${2@Q}"; fi
}
begin_case() {
  end_case
  case_name=$1 case_ok=1
}
case_failed() {
  case_ok=0
  echo "FAIL $case_name: $*"
}
end_case() {
  [ -n "$case_name" ] || return 0
  if [ "$case_ok" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  case_name=
}
skip() {
  skipped=$((skipped + 1))
  echo "SKIP $*"
}
need() {
  command -v "$1" >/dev/null && return 0
  echo "SKIP: $2"
  exit 77
}
holds() { cmp -s "$1" <(printf '%s' "$2"); }
not() { ! "$@"; }
escaped() { printf '%s' "${1//%/%%}"; }
summary() {
  end_case
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" = 0 ] || return 1
  [ "$skipped" = 0 ] || return 77
}
