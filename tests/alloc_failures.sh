#!/usr/bin/env bash
# Every allocation of a run made to fail in turn: each gives "Out of memory",
# status 1 and no byte in the tag file; past the last one the run succeeds.
#   alloc_failures.sh ALLOC_PROBE
set -u
probe=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
# Names longer than a short string's own storage, so that they allocate too.
input=an-input-file-with-a-long-name.bin
tag=a-tag-file-with-a-long-name.txt
{ head -c 300 /dev/zero; printf 'PROD 1.2.3'; } >"$input"
passed=0 failed=0
for n in $(seq 0 50); do
  rm -f "$tag"
  PRODTAG_FAILING_ALLOCATION=$n "$probe" "$input" "$tag" >out 2>err
  status=$?
  if [ "$status" = 0 ]; then
    if [ "$n" -gt 0 ] && cmp -s "$tag" <(printf 'PROD 1.2.3\r\n') && [ ! -s err ]; then
      passed=$((passed + 1))
      echo "the run makes $n allocations"
    else
      failed=$((failed + 1)); echo "FAIL: run with no failing allocation ($n)"
    fi
    break
  fi
  if [ "$status" = 1 ] && cmp -s err <(printf 'Error: Out of memory\n') && [ ! -s "$tag" ] && [ ! -s out ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAIL: allocation $n: status $status, stderr $(cat err)"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 1 ]
