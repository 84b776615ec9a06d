#!/usr/bin/env bash
# Windows NT stays Windows NT whatever its build number. A program that
# declares the systems it supports is told the true build in the high word of
# GetVersion's answer, whose top bit is then set from build 32768 on: the
# bit that once meant Windows 95, 98 or ME. At build 40000 the program must
# still use the wide file calls, which alone take a path of 260 characters
# or more (Wine's ANSI file calls keep that limit too). Wine takes the build
# from the registry; it is put back afterwards. Nothing else may run in the
# prefix meanwhile (RUN_SERIAL).
#   windows_build_number.sh PROGRAM.exe PLAIN.exe SPAWN.exe
set -u
. "$(dirname "$0")/checks.sh"
program=$(realpath "$1") plain=$(realpath "$2") spawn=$(realpath "$3")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
work=$(mktemp -d)
old=$(wine reg query "$key" /v CurrentBuildNumber </dev/null 2>/dev/null | sed -n 's/.*REG_SZ[[:space:]]*//p' | tr -d '\r')
if [ -z "$old" ]; then
  echo "FAIL no CurrentBuildNumber in the registry"
  exit 1
fi
trap 'wine reg add "$key" /v CurrentBuildNumber /d "$old" /f </dev/null >/dev/null 2>&1; rm -rf "$work"' EXIT
cd "$work" || exit 2

wine reg add "$key" /v CurrentBuildNumber /d 40000 /f </dev/null >/dev/null 2>&1
check "Wine reports build 40000" grep -q '\.40000' <(wine cmd /c ver </dev/null 2>&1)

{ head -c 200 /dev/zero | tr '\0' x; printf 'PROD build 40000'; } >in.bin
deep=$work
while [ ${#deep} -lt 300 ]; do deep=$deep/a-folder-name-of-some-length; done
mkdir -p "$deep"
folder="Z:${deep//\//\\}"
for exe in "$program" "$plain"; do
  for tag in "$folder\\tag.txt" "\\\\?\\$folder\\tag.txt"; do
    rm -f "$deep/tag.txt"
    wine "$spawn" -w "$(hex "\"$exe\" in.bin \"$tag\"")" </dev/null >out 2>err
    status=$?
    check "$(basename "$exe") at build 40000, a tag path of ${#tag} characters: status $status, $(head -c 100 err)" \
      cmp -s "$deep/tag.txt" <(printf 'PROD build 40000\r\n')
  done
done

summary
