#!/usr/bin/env bash
# The example installation scripts, run as a user would run them: the shell
# script under sh, the batch script under Wine's cmd.
#   examples.sh posix|windows PROGRAM
set -u
platform=$1 program=$(realpath "$2")
examples=$(realpath "$(dirname "$0")/../examples")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
printf 'no marker here, but more than a hundred bytes: %s\n' "$(printf 'x%.0s' {1..80})" >plain.bin
passed=0 failed=0

if [ "$platform" = windows ]; then
  export WINEDEBUG=${WINEDEBUG:--all}
  eol=$'\r\n'
  run_example() {  # run_example INPUT
    wine cmd /c "$(winepath -w "$examples/install-tag.bat")" "$1" "$(winepath -w "$program")" >out 2>err </dev/null
    status=$?
  }
  sample=$(winepath -w "$examples/sample.bin")
else
  eol=$'\n'
  # A temporary folder of the script's own, to see what it leaves behind.
  mkdir tmp
  run_example() {
    TMPDIR=$work/tmp sh "$examples/install-tag.sh" "$1" "$program" >out 2>err </dev/null
    status=$?
    if [ -n "$(ls -A tmp)" ]; then
      echo "FAIL left behind: $(ls -A tmp)"; failed=$((failed + 1)); rm -rf tmp/*
    fi
  }
  sample=$examples/sample.bin
fi

check() {  # check NAME STATUS STDOUT [STDERR-PATTERN]: without a pattern, stderr is empty
  local err_ok
  if [ -n "${4:-}" ]; then grep -q -e "$4" err && err_ok=1; else [ -s err ] || err_ok=1; fi
  if [ "$status" = "$2" ] && cmp -s out <(printf '%s' "$3") && [ -n "${err_ok:-}" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $1: status $status"; od -c out | head -3; cat err
  fi
}

run_example "$sample"
check "a tag" 0 "Product tag: PROD Example Installer 1.4.2 build 318$eol"
run_example plain.bin
check "no tag" 0 "No product tag in plain.bin$eol"
run_example missing.bin
check "a failure" 1 "" "^Error: Cannot open or create file 'missing.bin'"
if [ "$platform" = posix ]; then
  printf '%s' "$(printf 'y%.0s' {1..120})PROD%d" >percent.bin
  run_example percent.bin
  check "a failed rendering" 1 "" "^Error: std.format$"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
