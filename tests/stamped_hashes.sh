#!/usr/bin/env bash
# The stamper gives the same bytes, and the same refusals, as it did when
# stamped_hashes.tsv was made: each fixture with each tag, stamped in place,
# to a file and to standard output. A row per fixture and tag holds the
# SHA-256 of the stamped file (and the line on standard error, if any) or the
# refusal's line; where the three ways differ, a row for each way.
#   stamped_hashes.sh STAMPER TABLE [RUNNER]   checks the stamper against TABLE
#   stamped_hashes.sh STAMPER -                prints the table the stamper gives
# RUNNER (wine for the Windows build) runs the stamper; its lines may end in CR LF.
# The fixtures (tests/fixtures) were made by tests/pe_tool.py, signed by
# signatures.sh's sign_as with a throwaway certificate, and stamped by the
# stamper of their time; they are kept as bytes, for a signature cannot be
# made again the same.
set -u
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
stamper=$(realpath "$1") table=$2 runner=${3:-}
[ "$table" = - ] || table=$(realpath "$table")
export LC_ALL=C.UTF-8
need sha256sum "no sha256sum (package coreutils)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

# NAME TAG: the tags, each to show a rule of the stamp.
tags=("shortest|PROD" "percent|PROD 50% off" "non-ASCII|PROD é € 日本" "longest|PROD$(x 96)"
      "longest in percents|PROD$(x 48 %)" "longest non-ASCII|PROD$(x 24 😀)"
      "too long|PROD$(x 97)" "two markers|PROD 1 PROD 2" "lower case|prod")

outcome() {  # outcome STATUS FILE: the file's hash and what was said, or the refusal
  if [ "$1" = 0 ]; then
    printf '%s' "$(sha256sum <"$2" | cut -c 1-64)"
    [ -s err ] && printf ' %s' "$(tr -d '\r' <err | tr '\n' ' ')"
  else
    printf 'refused %s: %s' "$1" "$(tr -d '\r' <err | tr '\n' ' ')"
  fi
}
rows() {  # the table's rows, in order
  local fixture name tag in_place to_file to_output
  for fixture in "$tests"/fixtures/*; do
    fixture=$(basename "$fixture")
    for row in "${tags[@]}"; do
      IFS='|' read -r name tag <<<"$row"
      cp "$tests/fixtures/$fixture" "$fixture" && chmod 644 "$fixture"
      $runner "$stamper" "$fixture" "$tag" </dev/null 2>err
      in_place=$(outcome $? "$fixture")
      cp "$tests/fixtures/$fixture" "$fixture"
      rm -f out.bin
      $runner "$stamper" -o out.bin "$fixture" "$tag" </dev/null 2>err
      to_file=$(outcome $? out.bin)
      $runner "$stamper" -o - "$fixture" "$tag" </dev/null >out.bin 2>err
      to_output=$(outcome $? out.bin)
      rm -f "$fixture" out.bin
      if [ "$in_place" = "$to_file" ] && [ "$to_file" = "$to_output" ]; then
        printf '%s\t%s\tall\t%s\n' "$fixture" "$name" "$in_place"
      else
        printf '%s\t%s\tin place\t%s\n' "$fixture" "$name" "$in_place"
        printf '%s\t%s\t-o\t%s\n' "$fixture" "$name" "$to_file"
        printf '%s\t%s\t-o -\t%s\n' "$fixture" "$name" "$to_output"
      fi
    done
  done
}

if [ "$table" = - ]; then
  rows
  exit
fi
rows >got.tsv
check "the stamped bytes and refusals are the table's" diff "$table" got.tsv
check "the table has a row for each fixture and tag" \
  [ "$(cut -f 1,2 "$table" | sort -u | wc -l)" = $(($(ls "$tests"/fixtures | wc -l) * ${#tags[@]})) ]
summary
