#!/usr/bin/env bash
# Every allocation of a run made to fail in turn: each gives "Out of memory",
# status 1 and no byte in the tag file; past the last one the run succeeds.
#   alloc_failures.sh ALLOC_PROBE
set -u
probe=$(realpath "$1")
. "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
# Names longer than a short string's own storage, so that they allocate too.
input=an-input-file-with-a-long-name.bin
tag=a-tag-file-with-a-long-name.txt
{ head -c 300 /dev/zero; printf 'PROD 1.2.3'; } >"$input"
# Past the last allocation, and after at least one that failed.
succeeded() { [ "$n" -gt 0 ] && [ "$status" = 0 ] && cmp -s "$tag" <(printf 'PROD 1.2.3\r\n') && [ ! -s err ]; }
out_of_memory() {
  [ "$status" = 1 ] && cmp -s err <(printf 'Error: Out of memory\n') && [ ! -s "$tag" ] && [ ! -s out ] && return 0
  echo "status $status, stderr $(cat err)"
  return 1
}
for n in $(seq 0 50); do
  rm -f "$tag"
  PRODTAG_FAILING_ALLOCATION=$n "$probe" "$input" "$tag" >out 2>err
  status=$?
  if [ "$status" = 0 ]; then
    echo "the run makes $n allocations"
    check "a run with no failing allocation" succeeded
    break
  fi
  check "allocation $n" out_of_memory
done
check "the runs come to an end" [ "$status" = 0 ]
summary
