#!/usr/bin/env bash
# The NSIS include and the example installer, built with makensis and run
# silently under Wine: the three outcomes over a table of payloads, the
# example acting on each, and how tags meet Authenticode signatures.
#   nsis.sh PROGRAM.exe
set -u
program=$(realpath "$1")
source=$(realpath "$(dirname "$0")/..")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$source/tests/checks.sh"
build() {  # build SCRIPT OUT.exe: an installer with the include and the program
  makensis -V2 -X"!addincludedir $source/integrations/nsis" -DPRODTAG_EXE="$program" -DOUTFILE="$2" "$1" ||
    { echo "FAIL makensis $1"; exit 1; }
}
payload() {  # payload NAME TAIL: 300 bytes ending in TAIL
  { head -c $((300 - ${#2})) /dev/zero | tr '\0' x; printf '%s' "$2"; } >"$1"
}
not() { ! "$@"; }
utf16() { iconv -f UTF-16LE -t UTF-8 "$1" | sed '1s/^\xef\xbb\xbf//'; }

# --- the include over a table of payloads ---
# Each row: payload file, its last bytes (or - for a file made otherwise),
# and the line the probe writes. Rows run in order, in one installer.
payload plain.bin "PROD Example Installer 1.4.2"
payload percent.bin "PROD 50%% off"
payload two.bin "PROD old PROD new"
payload none.bin "no marker here"
printf 'PROD short' >short.bin
payload directive.bin "PROD%d build"
payload utf8.bin "PROD Café €"
mkdir "folder with spaces" "Données"
payload "folder with spaces/setup file.bin" "PROD spaced"
payload "Données/café.bin" "PROD in Données"
cases=(
  "plain.bin|tag|PROD Example Installer 1.4.2"
  "percent.bin|tag|PROD 50% off"
  "two.bin|tag|PROD new"
  "none.bin|none|"
  # the same call again after a tag was found: no stale tag file
  "plain.bin|tag|PROD Example Installer 1.4.2"
  "none.bin|none|"
  "short.bin|error|unable to move file pointer"
  "directive.bin|error|std.format"
  "utf8.bin|tag|PROD Café €"
  "folder with spaces/setup file.bin|tag|PROD spaced"
  "Données/café.bin|tag|PROD in Données"
  "Données/absent.bin|error|Cannot open or create file '$(winepath -w "$work/Données/absent.bin" 2>/dev/null)'"
  "SELF|tag|PROD probe self 2.0"
  "missing.bin|error|Cannot open or create file '$(winepath -w "$work/missing.bin" 2>/dev/null)'"
  "R plain.bin|tag|PROD Example Installer 1.4.2|kept|kept"
  "R directive.bin|error|std.format|kept|kept"
)
build "$source/tests/nsis/probe.nsi" "$work/probe.exe"
printf 'PROD probe self 2.0' >>probe.exe
: >payloads.utf8
: >expected.txt
for row in "${cases[@]}"; do
  file=${row%%|*} want=${row#*|}
  case $file in
    SELF) line=SELF ;;
    "R "*) line="R $(winepath -w "$work/${file#R }" 2>/dev/null)" ;;
    *) line=$(winepath -w "$work/$file" 2>/dev/null) ;;
  esac
  printf '%s\r\n' "$line" >>payloads.utf8
  printf '%s\n' "$want" >>expected.txt
done
iconv -f UTF-8 -t UTF-16LE payloads.utf8 >payloads.txt
timeout 300 wine probe.exe /S </dev/null >/dev/null 2>&1
check "the probe installer runs" [ $? = 0 ]
utf16 results.txt | tr -d '\r' >got.txt
while IFS= read -r want <&3 && IFS= read -r got <&4; do
  check "[$want]" [ "$got" = "$want" ]
  [ "$got" = "$want" ] || echo "  got [$got]"
done 3<expected.txt 4<got.txt
check "one result per payload" [ "$(wc -l <got.txt)" = "${#cases[@]}" ]

# --- the example installer acts on each outcome ---
build "$source/examples/nsis/example.nsi" "$work/example.exe"
run_example() {  # run_example TAIL NAME: the example with TAIL appended, installing into NAME
  cp example.exe "$2.exe"
  printf '%s' "$1" >>"$2.exe"
  # /D= must come last, and unquoted.
  timeout 120 wine "$2.exe" /S "/D=$(winepath -w "$work/$2" 2>/dev/null)" </dev/null >/dev/null 2>&1
  status=$?
}
run_example "PROD Example 1.4.2" tagged
check "example, a tag: status 0" [ "$status" = 0 ]
check "example, a tag: recorded" [ "$(utf16 tagged/product-tag.txt | tr -d '\r')" = "PROD Example 1.4.2" ]
run_example "" untagged
check "example, no tag: status 0" [ "$status" = 0 ]
check "example, no tag: recorded" [ "$(utf16 untagged/product-tag.txt | tr -d '\r')" = "untagged" ]
run_example "PROD 100%" broken
check "example, a failure: status 2" [ "$status" = 2 ]
check "example, a failure: nothing installed" [ ! -e broken/product-tag.txt ]

# --- tags and Authenticode signatures ---
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  . "$source/tests/throwaway_cert.sh"
  mkdir cert && make_certificate "$work/cert"
  verifies() { osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$1" >/dev/null 2>&1; }
  tag_of() {  # tag_of FILE: the tag line prodtag writes, or "none"
    rm -f tag.txt
    wine "$program" "$1" tag.txt </dev/null >/dev/null 2>&1
    if [ -f tag.txt ]; then tr -d '\r\n' <tag.txt; else echo none; fi
  }
  # Tagged, then signed: the signature comes last, the tag is out of reach.
  cp example.exe before.exe
  printf 'PROD before signing' >>before.exe
  "$source/scripts/sign" before.exe
  check "tag then signature: the signature verifies" verifies before.exe
  check "tag then signature: the tag is no longer in the last 100 bytes" [ "$(tag_of before.exe)" = none ]
  # Signed, then tagged: prodtag finds the tag, and osslsigncode refuses the
  # signature, which is no longer at the end of the file.
  cp example.exe after.exe
  "$source/scripts/sign" after.exe
  check "signed: the signature verifies" verifies after.exe
  printf 'PROD after signing' >>after.exe
  check "signature then tag: the tag is found" [ "$(tag_of after.exe)" = "PROD after signing" ]
  check "signature then tag: osslsigncode no longer verifies it" not verifies after.exe
else
  check "osslsigncode and openssl are installed" false
fi

summary
