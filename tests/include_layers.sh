#!/usr/bin/env bash
# The rooms' includes form layers: a file includes headers of its own room
# and of the rooms below it, never of a room above it or beside it, and no
# files include each other in a circle.
#
#   layer  room
#   0      frame/        the process frame and what every room shares:
#                        the error, the argument vector, UTF-8, Windows
#   1      tag/          the tag as prodtag reads it: the window, the
#                        marker, the line rendered from it
#   2      install/      the tag extraction command
#          cxx_runtime/  the C++ runtime's pieces of the Windows builds
#   3      plugin/       the NSIS plugin
#          stamp/        the stamper, with the C library (stamp/c/) and the
#                        WebAssembly binding (stamp/wasm/)
#   4      programs/     the programs' entry files: a command on the frame
#
# Every file of a room counts, in its subfolders too. A room that is not
# there, a file that cannot be read, an include of a file that is not there
# and a folder of C or C++ sources that is in no room (but for the tests',
# the fuzz targets' and the benchmarks') fail the test.
#   tests/include_layers.sh SOURCE_DIR
set -u
source "$(dirname "$0")/checks.sh"
cd "$1" || exit 1

rooms=(frame tag install cxx_runtime plugin stamp programs)
layer_of() {  # layer_of PATH: the layer of the room that PATH is in, nothing outside the rooms
  case $1 in
    frame/*) echo 0 ;;
    tag/*) echo 1 ;;
    install/* | cxx_runtime/*) echo 2 ;;
    plugin/* | stamp/*) echo 3 ;;
    programs/*) echo 4 ;;
  esac
}

begin_case "each room is there and each of its files can be read"
files=()
for room in "${rooms[@]}"; do
  [ -d "$room" ] || { case_failed "no folder $room/"; continue; }
  while IFS= read -r -d '' file; do
    [ -r "$file" ] || case_failed "$file cannot be read"
    files+=("$file")
  done < <(find "$room" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0 | sort -z)
done
[ "${#files[@]}" -gt 0 ] || case_failed "no files in the rooms"

begin_case "every folder of C or C++ sources is in a room"
while IFS= read -r folder; do
  case $folder in build | tests | fuzz | bench) continue ;; esac
  [ -n "$(layer_of "$folder/")" ] || case_failed "$folder/ holds sources and is in no room"
done < <(find . \( -path ./.git -o -path ./build \) -prune -o -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) \
  -print | cut -d / -f 2 | sort -u)

# Every quoted include of the rooms' files, as "FILE INCLUDED". grep's
# status 2 is a file it could not read: a failure, not a file without
# includes.
begin_case "the rooms' includes can be read"
edges=$(grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${files[@]}")
[ $? -le 1 ] || case_failed "grep could not read every file"
edges=$(sed -n 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1 \2/p' <<<"$edges")
[ -n "$edges" ] || case_failed "no includes found"

begin_case "each include is of the file's own room or of one below it"
while read -r from to; do
  [ -n "$from" ] || continue
  from_layer=$(layer_of "$from") to_layer=$(layer_of "$to")
  if [ -z "$to_layer" ]; then
    case_failed "$from includes $to, which is in no room"
  elif [ ! -f "$to" ]; then
    case_failed "$from includes $to, which is not there"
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
