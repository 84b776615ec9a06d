#!/usr/bin/env bash
# prodtag-stamp.exe replacing FILE in place under Wine: a FILE whose name
# fills a component (255 characters; 85 CJK ones fill Linux's 255 bytes) or
# whose path is about 250 or 300 characters long (also in the \\?\ form), in
# a folder other than the current one, is stamped and read back by
# prodtag.exe with nothing left beside it. A stamp killed while it writes
# leaves FILE as it was and no temporary. While a large FILE is stamped,
# other programs can neither move it away nor move another file over it. Two
# stamps of one FILE at once: one is refused, the other stamps it, and
# neither leaves anything behind.
#   stamp_windows.sh STAMPER.exe PRODTAG.exe SPAWN.exe
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2") spawn=$(realpath "$3")
tests=$(dirname "$(realpath "$0")")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$tests/checks.sh"
runner=wine
. "$tests/stamping.sh"

alone() { [ "$(ls -A "$1")" = "$2" ]; }  # alone FOLDER NAME: NAME is all that FOLDER holds
windows_path() { local p=Z:$1; printf '%s' "${p//\//\\}"; }

# --- long names, in place ---
long_case() {  # long_case NAME FOLDER FILE [windows|verbatim|spawn]: FILE in FOLDER, under the work folder
  local name=$1 folder=$2 file=$3 how=${4:-} full tag line status
  rm -rf "${folder%%/*}"
  mkdir -p "$folder"
  head -c 300 /dev/urandom | tr P p >"$folder/$file"
  full=$(windows_path "$work/$folder/$file")
  tag="PROD $name"
  case $how in
    windows) wine "$stamper" "$full" "$tag" ;;  # its absolute Windows path
    verbatim) wine "$stamper" "\\\\?\\$full" "$tag" ;;  # taken as it is, with no limit
    spawn)  # through CreateProcessW, so that the name arrives as it is
      line="\"$(winepath -w "$stamper" 2>/dev/null)\" \"$full\" \"$tag\""
      wine "$spawn" -w "$(printf '%s' "$line" | od -An -tx1 -v | tr -d ' \n')" ;;
    *) wine "$stamper" "$folder/$file" "$tag" ;;  # relative, with slashes
  esac </dev/null >out 2>err
  status=$?
  check "$name (${#file} characters, path ${#full}): stamped [$(tr -d '\r' <err)]" [ "$status" = 0 -a ! -s err ]
  check "$name: read back" reads "$folder/$file" "$tag"
  check "$name: nothing left beside it" alone "$folder" "$file"
}
# The name that makes the path of a file in FOLDER LENGTH characters long.
name_for() { x $(($2 - ${#work} - ${#1} - 8)) f; printf '.bin'; }
long_case "a 255-character name" dir "$(x 251 n).bin"
long_case "85 CJK characters" dir "$(x 84 日)本" spawn
folder=$(x 120 a)/$(x 60 b)
long_case "a path of 250 characters" "$folder" "$(name_for "$folder" 250)" windows
folder=$(x 150 c)/$(x 100 d)
long_case "a path of 300 characters" "$folder" "$(name_for "$folder" 300)"
long_case 'a path of 300 characters in the \\?\ form' "$folder" "$(name_for "$folder" 300)" verbatim

# --- a large FILE, so that the stamper can be caught at work ---
# sparse, so that reading it is quick; the stamped copy is written in full.
mkdir big
truncate -s 1G big/in.bin
printf 'the end of it' >>big/in.bin
md5sum big/in.bin >sum
started() {  # started: the stamper, in the background, has begun its new file
  local i
  for ((i = 0; i < 200; i++)); do
    ls -A big | grep -qvx -e in.bin -e other.bin && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
stamp_big() {  # stamp_big TAG: the stamper on big/in.bin, in the background
  (cd big && exec wine "$stamper" in.bin "$1") </dev/null >out 2>err &
  pid=$!
}

# Killed while it writes: FILE as it was, no temporary.
stamp_big "PROD killed"
if started && kill -9 "$pid" 2>/dev/null; then
  wait "$pid" 2>/dev/null
  for ((i = 0; i < 40; i++)); do alone big in.bin && break; sleep 0.05; done
  check "killed: no temporary left [$(ls -A big | tr '\n' ' ')]" alone big in.bin
  check "killed: FILE as it was" md5sum --quiet -c sum
else
  wait "$pid"
  skip "killed: the stamper ended before it could be killed"
fi

# Others moving FILE away and another file over it, while it is stamped.
echo "another file" >big/other.bin
stamp_big "PROD raced"
if started; then
  (cd big && wine cmd /c ren in.bin moved.bin; wine cmd /c move /y other.bin in.bin) </dev/null >/dev/null 2>&1
  kill -0 "$pid" 2>/dev/null || skip "raced: the stamper ended before the others were done"
  wait "$pid"
  status=$?
  check "raced: stamped" [ "$status" = 0 ]
  check "raced: FILE not moved away" [ ! -e big/moved.bin ]
  check "raced: the other file kept" holds big/other.bin $'another file\n'
  check "raced: FILE read back" reads big/in.bin "PROD raced"
  check "raced: FILE is the one read" [ "$(stat -c %s big/in.bin)" -gt $((1 << 30)) ]
else
  wait "$pid"
  skip "raced: the stamper ended before the others began"
fi
rm -f big/other.bin big/moved.bin

# Two stamps of one FILE at once: the first to commit finds FILE held by the
# other and is refused; the other stamps it.
stamp_big "PROD first"
first=$pid
if started; then
  (cd big && wine "$stamper" in.bin "PROD second") </dev/null >second.out 2>second.err
  second=$?
  wait "$first"
  first=$?
  check "two at once: one refused, one stamped [$first $second]" [ $((first + second)) = 1 ]
  refused=$([ "$first" = 1 ] && echo err || echo second.err)
  check "two at once: the message [$(tr -d '\r' <"$refused")]" \
    holds "$refused" "Error: Cannot replace file 'in.bin'"$'\r\n'
  winner=$([ "$first" = 0 ] && echo first || echo second)
  check "two at once: FILE holds the $winner's stamp" reads big/in.bin "PROD $winner"
  check "two at once: nothing left [$(ls -A big | tr '\n' ' ')]" alone big in.bin
else
  wait "$first"
  skip "two at once: the first stamp ended before the second began"
fi

summary
