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
#   holds_line FILE LINE   whether FILE holds exactly LINE and CR LF
#   not COMMAND...         whether COMMAND fails
#   escaped TAG            TAG with each % doubled, as the stamper writes it
#   x N [TEXT]             N times TEXT (x by default)
#   hex [TEXT]             TEXT's bytes in hexadecimal, or standard input's
#                          without TEXT
#   input_bytes TAIL [SIZE]       SIZE bytes (300 by default, TAIL's
#                          characters counted): x, then TAIL
#   make_input NAME TAIL [SIZE]   writes those bytes to NAME
#   unchanged NAME         whether NAME is still as make_input last made it
#   reads FILE TAG         whether $prodtag (under $runner, if set) writes
#                          TAG as the tag line of FILE, into tag.txt in $work
#                          or the current folder
#   summary                the last command: prints the counts, and fails
#                          (1) when a check failed, else is skipped (77, the
#                          SKIP_RETURN_CODE of every script in CTest) when a
#                          check could not run
# Its names are its own: a script that defines one again (another check
# under the same name) fails at once if it did so before sourcing this file,
# else at its first check or at its summary.
if [ -n "${checks_names:-}" ]; then  # sourced again, by a helper of the script's
  checks_intact
  return 0
fi
checks_names=$(sed -n 's/^\([a-z_]*\)() .*/\1/p' "${BASH_SOURCE[0]}")
for checks_name in $checks_names; do
  if declare -F "$checks_name" >/dev/null; then
    echo "FAIL: $checks_name is defined before checks.sh, which defines it"
    exit 1
  fi
done
passed=0 failed=0 skipped=0 case_name= case_ok= checks_checked=
declare -gA checks_made=()
check() {
  local name=$1
  shift
  [ -n "$checks_checked" ] || checks_intact
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $name"; fi
}
check_equal() {
  [ -n "$checks_checked" ] || checks_intact
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $1: ${3@Q}, not ${2@Q}"; fi
}
begin_case() {
  [ -n "$checks_checked" ] || checks_intact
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
holds_line() { holds "$1" "$2"$'\r\n'; }
not() { ! "$@"; }
escaped() { printf '%s' "${1//%/%%}"; }
x() {
  local i text=
  for ((i = 0; i < $1; i++)); do text+=${2:-x}; done
  printf '%s' "$text"
}
hex() {
  if [ "$#" -gt 0 ]; then printf '%s' "$1" | hex; else od -An -tx1 -v | tr -d ' \n'; fi
}
input_bytes() { head -c $((${2:-300} - ${#1})) /dev/zero | tr '\0' x; printf '%s' "$1"; }
make_input() {
  input_bytes "$2" "${3:-}" >"$1"
  checks_made[$1]=${3:-300}/$2
}
unchanged() {
  if [ -z "${checks_made[$1]+made}" ]; then
    echo "FAIL: unchanged $1: make_input did not make it"
    exit 1
  fi
  local made=${checks_made[$1]}
  cmp -s "$1" <(input_bytes "${made#*/}" "${made%%/*}")
}
reads() {
  local tag_file=${work:-$PWD}/tag.txt
  rm -f "$tag_file"
  ${runner:-} "$prodtag" "$1" "$tag_file" </dev/null >/dev/null && holds_line "$tag_file" "$2"
}
summary() {
  checks_intact
  end_case
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" = 0 ] || return 1
  [ "$skipped" = 0 ] || return 77
}

# Whether this file's names are still its own; if not, the script fails.
checks_intact() {
  checks_checked=1
  local name
  for name in $checks_names; do
    if [ "$(declare -f "$name")" != "${checks_definitions[$name]}" ]; then
      echo "FAIL: $name, a name of checks.sh, is defined again"
      exit 1
    fi
  done
}
declare -gA checks_definitions=()
for checks_name in $checks_names; do checks_definitions[$checks_name]=$(declare -f "$checks_name"); done
