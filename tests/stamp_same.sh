#!/usr/bin/env bash
# The Linux stamper and the Windows one (under Wine) give the same bytes for
# the same file and tag, and the same messages when they refuse; the Linux
# prodtag reads what either stamped. Skipped without a Linux build.
#   stamp_same.sh STAMPER.exe PRODTAG.exe LINUX_STAMPER LINUX_PRODTAG
set -u
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
if [ ! -x "$3" ] || [ ! -x "$4" ]; then
  echo "SKIP: no Linux build at $3 and $4 (build the release preset first)"
  exit 77
fi
stamper=$(realpath "$1") program=$(realpath "$2") native=$(realpath "$3") native_reader=$(realpath "$4")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
need osslsigncode "osslsigncode is not installed"
need openssl "openssl is not installed"
need python3 "python3 is not installed"
. "$tests/signatures.sh"
. "$tests/stamping.sh"
make_signers || { echo "FAIL: no certificates"; exit 1; }

linux_reads() {  # linux_reads FILE TAG: the Linux prodtag writes TAG as the tag line of FILE
  rm -f tag.txt
  "$native_reader" "$1" tag.txt && holds tag.txt "$2"$'\r\n'
}

# The inputs: prodtag.exe signed four ways and unsigned, a signed PE32+, a
# file that is not a PE, one with a tag appended by hand, one stamped before.
cp "$program" unsigned.exe
for how in plain timestamped nested timestamped+nested; do sign_as "$how" unsigned.exe "signed-$how.exe"; done
"$python" "$tool" make 64 pe64.exe && sign_as timestamped pe64.exe signed-pe64.exe
head -c 5000 /dev/urandom | tr PM pm >data.bin
{ cat data.bin; printf 'PROD by hand\n'; } >hand.bin
"$native" -o stamped.bin data.bin "PROD earlier stamp"
"$native" -o stamped.exe signed-nested.exe "PROD earlier stamp"
inputs=(signed-plain.exe signed-timestamped.exe signed-nested.exe signed-timestamped+nested.exe signed-pe64.exe
        unsigned.exe data.bin hand.bin stamped.bin stamped.exe)
tags=("PROD" "PROD$(x 96)" "PROD$(x 48 %)" "PROD 50% off" "PROD é € 日本")

for input in "${inputs[@]}"; do
  for tag in "${tags[@]}"; do
    name="$input ${tag@Q}"
    "$native" -o linux.out "$input" "$tag"
    rm -f windows.out
    wine "$stamper" -o windows.out "$input" "$tag" </dev/null >/dev/null 2>&1
    check "$name: the same bytes from both" cmp -s linux.out windows.out
    check "$name: the Linux prodtag reads it" linux_reads windows.out "$tag"
  done
done

# The flags: the same length, slices, line and version from both. Lines end
# as the error lines do, in CR LF on Windows; a slice is the same bytes.
run_both() {
  "$native" "$@" >linux.out 2>/dev/null
  linux_status=$?
  wine "$stamper" "$@" </dev/null >windows.out 2>/dev/null
  windows_status=$?
}
same_lines() {  # same_lines ARGS...: the same status, and the Linux lines in CR LF
  run_both "$@"
  [ "$linux_status" = "$windows_status" ] && sed 's/$/\r/' linux.out | cmp -s - windows.out
}
same_bytes() {  # same_bytes ARGS...: the same status and bytes
  run_both "$@"
  [ "$linux_status" = "$windows_status" ] && cmp -s linux.out windows.out
}
check "--version: the same, in CR LF" same_lines --version
check "--help: the same, in CR LF" same_lines --help
for input in "${inputs[@]}"; do
  check "$input --show: the same, in CR LF [$("$native" --show "$input")]" same_lines --show "$input"
  check "$input --length: the same, in CR LF" same_lines --length "$input" "PROD 50% off"
  size=$("$native" --length "$input" "PROD 50% off")
  for range in 0-99 "$((size - 5000))-$((size - 1))" "$((size - 200))-" "$size-"; do
    check "$input --range $range: the same" same_bytes --range "$range" -o - "$input" "PROD 50% off"
  done
done

# Refusals: the same message from both, the Windows one ending in CR LF.
cp signed-timestamped.exe appended.exe && printf 'PROD appended' >>appended.exe
cp signed-timestamped.exe beyond.exe && "$python" "$tool" set beyond.exe cert_offset 0xFFFFFFF8
printf 'MZ' >mz.bin && x 300 >>mz.bin
for row in "appended.exe|PROD 1" "beyond.exe|PROD 1" "mz.bin|PROD 1" "absent.bin|PROD 1" "data.bin|PROD 1 PROD 2" \
    "data.bin|prod" "data.bin|PROD$(x 97)"; do
  IFS='|' read -r input tag <<<"$row"
  "$native" "$input" "$tag" 2>linux.err
  linux=$?
  wine "$stamper" "$input" "$tag" </dev/null >/dev/null 2>windows.err
  windows=$?
  check "refused $input ${tag@Q}: both status 1" [ "$linux" = 1 -a "$windows" = 1 ]
  check "refused $input ${tag@Q}: the same message [$(cat linux.err)]" cmp -s <(sed 's/$/\r/' linux.err) windows.err
done

# What a file holds: the same JSON, and the same status and line of
# --expect, from both, for each kind of file (a stamp under a later
# signature and a signed file with data after it among them).
same_answer() {  # same_answer ARGS...: the same status and error line, CR LF on Windows
  "$native" "$@" 2>linux.err
  local linux=$?
  wine "$stamper" "$@" </dev/null >/dev/null 2>windows.err
  [ "$linux" = $? ] && cmp -s <(sed 's/$/\r/' linux.err) windows.err
}
"$native" -o stamped-unsigned.exe unsigned.exe "PROD before signing"
sign_as plain stamped-unsigned.exe under.exe
for input in "${inputs[@]}" appended.exe under.exe; do
  check "$input --show --json: the same [$("$native" --show --json "$input")]" same_lines --show --json "$input"
  for tag in "PROD earlier stamp" "PROD before signing" "PROD other"; do
    check "$input --expect --json ${tag@Q}: the same" same_lines --expect --json "$input" "$tag"
    check "$input --expect ${tag@Q}: the same status and line [$("$native" --expect "$input" "$tag" 2>&1)]" \
      same_answer --expect "$input" "$tag"
  done
done

summary
