#!/usr/bin/env bash
# The Windows programs stay as small as their job: each file at most its
# limit in bytes. Installers and downloads carry them.
#   sizes.sh FILE LIMIT [FILE LIMIT]...
set -u
. "$(dirname "$0")/checks.sh"
while [ $# -ge 2 ]; do
  size=$(stat -c %s "$1")
  echo "$(basename "$1"): $size bytes, at most $2"
  check "$(basename "$1") is at most $2 bytes, not $size" [ "$size" -le "$2" ]
  shift 2
done
summary
