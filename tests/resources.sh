#!/usr/bin/env bash
# The Windows program's resources: the version resource carries the
# project's version, the manifest is embedded, and the program runs with
# UTF-8 as its code page (a byte 0xE9 from a caller in code page 1252 comes
# out as UTF-8).
#   resources.sh PROGRAM.exe PROBE.exe SPAWN.exe VERSION
set -u
. "$(dirname "$0")/checks.sh"
program=$(realpath "$1") probe=$(realpath "$2") spawn=$(realpath "$3") version=$4
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

wine "$probe" "$program" </dev/null >got 2>&1
tr -d '\r' <got >resources
for line in "fixed=$version.0" "FileVersion=$version" "ProductVersion=$version" "ProductName=prodtag" \
    "OriginalFilename=prodtag.exe"; do
  check "version resource: $line" grep -qxF "$line" resources
done
check "version resource: a description" grep -q '^FileDescription=..' resources
check "manifest: UTF-8 code page" grep -q '<activeCodePage [^>]*>UTF-8</activeCodePage>' resources
check "manifest: no elevation" grep -q '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' resources
check "manifest: long paths" grep -q '<longPathAware [^>]*>true</longPathAware>' resources
check "manifest: Windows 10 and 11" grep -qi 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' resources

wine "$spawn" "$(hex "\"$program\" caf"$'\xe9'".bin tag.txt")" </dev/null >out 2>err
check "code page 65001: status" [ $? = 1 ]
check "code page 65001: the name arrives in UTF-8" \
  cmp -s err <(printf "Error: Cannot open or create file 'caf\xc3\xa9.bin'\r\n")

summary
