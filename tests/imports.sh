#!/usr/bin/env bash
# The Windows programs run on Windows Vista and later: every function they
# import must be one that Vista exports (windows_vista_exports.txt), from a
# DLL that ships with Windows.
#   imports.sh OBJDUMP PROGRAM.exe...
set -u
. "$(dirname "$0")/checks.sh"
objdump=$1
shift
vista=$(grep -v '^#' "$(dirname "$0")/windows_vista_exports.txt" | LC_ALL=C sort -u)

# imports PROGRAM: "dll function" for each function it imports by name.
imports() {
  "$objdump" -p "$1" |
    awk '/DLL Name:/ { dll = tolower($3) } /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }' | LC_ALL=C sort -u
}

for program in "$@"; do
  name=$(basename "$program")
  list=$(imports "$program")
  echo "$name imports $(printf '%s\n' "$list" | grep -c .) functions from" $(printf '%s\n' "$list" | cut -d' ' -f1 | uniq)
  check "$name imports from the system's DLLs" [ -n "$list" ]
  beyond=$(LC_ALL=C comm -23 <(printf '%s\n' "$list") <(printf '%s\n' "$vista"))
  check "$name imports only what Windows Vista exports; not: $(echo $beyond)" [ -z "$beyond" ]
done

summary
