#!/usr/bin/env bash
# The Windows program may import only DLLs that ship with Windows.
#   imports.sh OBJDUMP PROGRAM.exe
set -u
dlls=$("$1" -p "$2" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports:" $dlls
bad=$(printf '%s\n' "$dlls" | grep -v -x -E 'kernel32\.dll|user32\.dll|msvcrt\.dll')
if [ -n "$bad" ] || [ -z "$dlls" ]; then
  echo "not a system DLL: $bad"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
