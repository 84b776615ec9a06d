# Sourced by test scripts that count their checks: check NAME CONDITION...
# counts a case and names it when it fails; summary, the last command, prints
# the counts and fails when any check did.
passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $name"; fi
}
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
