#!/usr/bin/env bash
# The rooms' includes form layers: a file includes headers of its own room
# and of the rooms below it, never of a room above it or beside it, and no
# files include each other in a circle.
#
#   layer  files
#   0      frame/                the process frame and what every room shares:
#                                the error, the argument vector, UTF-8, Windows
#   1      install/              the tag extraction command
#          cxx_runtime/          the C++ runtime's pieces of the Windows builds
#   2      plugin/, stamp/       the NSIS plugin and the stamper, side by side
#   3      frame/program_*.cc    the programs' entry files: a command on the frame
#
#   tests/include_layers.sh SOURCE_DIR
set -u
source "$(dirname "$0")/checks.sh"
cd "$1" || exit 1

layer_of() {  # layer_of PATH: the layer of the file PATH, nothing outside the rooms
  case $1 in
    frame/program_*.cc) echo 3 ;;
    frame/*) echo 0 ;;
    install/* | cxx_runtime/*) echo 1 ;;
    plugin/* | stamp/*) echo 2 ;;
  esac
}

# Every quoted include of the rooms' files, as "FILE INCLUDED".
edges=$(grep -H '^#include "' frame/* install/* cxx_runtime/* plugin/* stamp/* 2>/dev/null |
  sed -n 's/^\([^:]*\):#include "\([^"]*\)".*/\1 \2/p')

begin_case "each include is of the file's own room or of one below it"
while read -r from to; do
  [ -n "$from" ] || continue
  from_layer=$(layer_of "$from") to_layer=$(layer_of "$to")
  if [ -z "$to_layer" ]; then
    case_failed "$from includes $to, which is in no room"
  elif [ "$to_layer" -gt "$from_layer" ]; then
    case_failed "$from includes $to, a layer above it"
  elif [ "$to_layer" = "$from_layer" ] && [ "${from%%/*}" != "${to%%/*}" ]; then
    case_failed "$from includes $to, from a room beside its own"
  fi
done <<<"$edges"

begin_case "no files include each other in a circle"
if ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
  case_failed "$(tr '\n' ' ' <<<"$loop")"
fi

summary
