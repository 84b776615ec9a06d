#!/usr/bin/env bash
# The start-up's fatal report in a real message box: on a virtual display a
# second program finds the box by its empty caption, reads its text and
# closes it, and only then does the reporting program end, with status 1.
# This runs in a Wine prefix of its own, since the shared one has no display.
#   message_box.sh PROBE.exe DISMISSER.exe PREFIX
set -u
probe=$(realpath "$1") dismisser=$(realpath "$2")
export WINEPREFIX=$3 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
. "$(dirname "$0")/checks.sh"
need xvfb-run "no xvfb-run (packages xvfb, xauth)"
work=$(mktemp -d)
trap 'WINEPREFIX=$3 wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"

# Everything Wine starts gets files, not this script's output: its services
# outlive the programs and would keep the test runner waiting.
timeout 120 xvfb-run -a bash -c '
  wineboot -i </dev/null >/dev/null 2>&1
  wine "$1" fatal-report </dev/null >"$3/out" 2>"$3/err" &
  reporter=$!
  timeout 30 wine "$2" </dev/null >"$3/text" 2>/dev/null
  echo $? >"$3/dismissed"
  wait $reporter
  echo $? >"$3/status"' _ "$probe" "$dismisser" "$work" </dev/null >"$work/xvfb.log" 2>&1

status=$(cat "$work/status" 2>/dev/null) dismissed=$(cat "$work/dismissed" 2>/dev/null)
text=$(tr -d '\r' <"$work/text" 2>/dev/null)
shown() {
  [ "$status" = 1 ] && [ "$dismissed" = 0 ] && [ "$text" = "Out of memory" ] && [ ! -s "$work/err" ] && return 0
  echo "status ${status:-?}, dismisser ${dismissed:-?}, box text [$text]"
  cat "$work/xvfb.log"
  return 1
}
check "the box shows the report and ends the program" shown
summary
