#!/usr/bin/env bash
# prodtag-stamp.exe replacing FILE in place under Wine: a FILE whose name
# fills a component (255 characters; 85 CJK ones fill Linux's 255 bytes) or
# whose path is about 250 or 300 characters long (also in the \\?\ form), in
# a folder other than the current one, is stamped and read back by
# prodtag.exe with nothing left beside it. A stamp killed while it writes
# leaves FILE as it was and no temporary. While a large FILE is stamped,
# other programs can neither move it away nor move another file over it. Two
# stamps of one FILE at once: one is refused, the other stamps it, and
# neither leaves anything behind. The new file keeps FILE's DACL and owner
# (as far as Wine keeps them: see below), and a change of FILE's attributes
# or DACL by another program while it is stamped refuses the stamp rather
# than being undone.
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
  if kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    check "raced: stamped" [ "$status" = 0 ]
    check "raced: FILE not moved away" [ ! -e big/moved.bin ]
    check "raced: the other file kept" holds big/other.bin $'another file\n'
    check "raced: FILE read back" reads big/in.bin "PROD raced"
    check "raced: FILE is the one read" [ "$(stat -c %s big/in.bin)" -gt $((1 << 30)) ]
  else
    # Ended first (a busy machine): the others' moves may have gone through,
    # and say nothing of the stamper. FILE made again for the cases below.
    wait "$pid"
    skip "raced: the stamper ended before the others were done"
    rm -f big/in.bin
    truncate -s 1G big/in.bin
    printf 'the end of it' >>big/in.bin
  fi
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

# --- what the new file keeps of FILE ---
# Wine keeps no DACL of its own: it gives a file the DACL that the Unix mode
# reads as (Everyone may read where others may), and a DACL set goes into
# the mode (the group takes the owner's bits). A file of another Unix user
# has the owner Anonymous, which Wine takes when set and does not keep.
rm -rf dir && mkdir dir
for mode in 600 640 644; do
  head -c 300 /dev/urandom | tr P p >dir/in.bin
  chmod "$mode" dir/in.bin
  stamp in.bin "PROD mode $mode"
  now=$(stat -c %a dir/in.bin)
  check "mode $mode: stamped [$(tr -d '\r' <err)]" quiet
  check "mode $mode: read back" reads dir/in.bin "PROD mode $mode"
  check "mode $mode: others may read it only as before [$now]" [ $((8#$now & 8#7)) = $((8#$mode & 8#7)) ]
  check "mode $mode: nothing left beside it" alone dir in.bin
done
check "mode 644: as it was, the folder's own [$now]" [ "$now" = 644 ]
if [ "$(id -u)" = 0 ]; then
  head -c 300 /dev/urandom | tr P p >dir/in.bin
  cp dir/in.bin before.bin
  chown nobody dir/in.bin
  stamp in.bin "PROD owner"
  check "another user's FILE: refused [$(tr -d '\r' <err)]" holds err "Error: Cannot keep the owner of 'in.bin'"$'\r\n'
  check "another user's FILE: as it was" cmp -s dir/in.bin before.bin
  check "another user's FILE: still theirs" [ "$(stat -c %U dir/in.bin)" = nobody ]
  check "another user's FILE: nothing left beside it" alone dir in.bin
else
  skip "another user's FILE: only root can give a file to another user"
fi

# --- what others change meanwhile ---
# meanwhile NAME COMMAND...: the stamper on a new big/in.bin, stopped once
# it has begun its new file while COMMAND (in big) changes FILE as another
# program would, then let go: refused, FILE as it was.
meanwhile() {
  local name=$1 size
  shift
  rm -f big/in.bin
  truncate -s 1G big/in.bin
  size=$(stat -c %s big/in.bin)
  stamp_big "PROD meanwhile"
  # Stopped too late, it would have replaced FILE.
  if ! started || ! kill -STOP "$pid" 2>/dev/null || [ "$(stat -c %s big/in.bin)" != "$size" ]; then
    kill -CONT "$pid" 2>/dev/null
    wait "$pid"
    skip "$name: the stamper ended before it could be stopped"
    return 1
  fi
  (cd big && "$@") </dev/null >/dev/null 2>&1
  kill -CONT "$pid"
  wait "$pid"
  check "$name: refused [$(tr -d '\r' <err)]" \
    holds err "Error: 'in.bin' was written while it was being stamped"$'\r\n'
  check "$name: FILE as it was" [ "$(stat -c %s big/in.bin)" = "$size" ]
  check "$name: nothing left [$(ls -A big | tr '\n' ' ')]" alone big in.bin
}
attributes() { (cd big && wine cmd /c attrib in.bin) </dev/null 2>/dev/null | cut -c1-12; }
if meanwhile "made read-only and hidden" wine cmd /c "attrib +r in.bin & attrib +h in.bin"; then
  check "made read-only and hidden: still so [$(attributes)]" [ "$(attributes | tr -d ' ')" = AHR ]
fi
if meanwhile "closed to others" chmod 600 in.bin; then
  check "closed to others: still closed [$(stat -c %a big/in.bin)]" [ "$(stat -c %a big/in.bin)" = 600 ]
fi

summary
