#!/usr/bin/env bash
# The NSIS include and the example installer, built with makensis and run
# silently under Wine: the three outcomes over a table of payloads, in an
# installer and its uninstaller, through the plugin and through the program,
# each case alike; the example acting on each; ten thousand calls in one
# installer; how tags meet Authenticode signatures; what the plugin adds to
# an installer's size.
#   nsis.sh PROGRAM.exe ProdTag.dll [prodtag-stamp.exe]
set -u
program=$(realpath "$1")
plugin=$(realpath "$2")
stamper=${3:+$(realpath "$3")}
source=$(realpath "$(dirname "$0")/..")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$source/tests/checks.sh"
need makensis "makensis (Debian package nsis) is not installed"
need python3 "python3 is not installed"
# The include with the plugin beside it, as the Windows ZIP holds them.
mkdir include
cp "$source/integrations/nsis/ProdTag.nsh" "$plugin" include/
build() {  # build SCRIPT OUT.exe [DEFINE...]: an installer with the include
  makensis -V2 -X"!addincludedir $work/include" -DOUTFILE="$2" "${@:3}" "$1" ||
    { echo "FAIL makensis $1"; exit 1; }
}
payload() {  # payload NAME TAIL: 300 bytes ending in TAIL
  { head -c $((300 - ${#2})) /dev/zero | tr '\0' x; printf '%s' "$2"; } >"$1"
}
utf16() { iconv -f UTF-16LE -t UTF-8 "$1" | sed '1s/^\xef\xbb\xbf//'; }
temp_folder=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)
nsis_temp() { ls -d "$temp_folder"/ns*.tmp 2>/dev/null | sort; }

# --- the include over a table of payloads ---
# Each row: payload file and the line the probe writes. Rows run in order,
# in one installer.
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
# A name with U+FFFD, read as any other; the same name with a lone surrogate
# there (written here as U+E000 and replaced in the UTF-16 payload list) is
# refused, as the program refuses it, not turned into the U+FFFD one.
payload "a�.bin" "PROD replacement character"
lone=$(printf 'a\xee\x80\x80.bin')
cases=(
  "plain.bin|tag|PROD Example Installer 1.4.2"
  "percent.bin|tag|PROD 50% off"
  "two.bin|tag|PROD new"
  "none.bin|none|"
  # the same call again after a tag was found: no stale tag
  "plain.bin|tag|PROD Example Installer 1.4.2"
  "none.bin|none|"
  "short.bin|error|unable to move file pointer"
  "directive.bin|error|std.format"
  "utf8.bin|tag|PROD Café €"
  "folder with spaces/setup file.bin|tag|PROD spaced"
  "Données/café.bin|tag|PROD in Données"
  "Données/absent.bin|error|Cannot open or create file '$(winepath -w "$work/Données/absent.bin" 2>/dev/null)'"
  "a�.bin|tag|PROD replacement character"
  "$lone|error|4invalid UTF-8 sequence"
  "SELF|tag|PROD probe self 2.0"
  "missing.bin|error|Cannot open or create file '$(winepath -w "$work/missing.bin" 2>/dev/null)'"
  "R plain.bin|tag|PROD Example Installer 1.4.2|kept|kept"
  "R directive.bin|error|std.format|kept|kept"
)
# A signed program, then stamped by prodtag-stamp: the tag inside the
# signature, where prodtag finds it.
if [ -n "$stamper" ] && command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  . "$source/tests/throwaway_cert.sh"
  mkdir cert && make_certificate "$work/cert"
  cp "$program" signed.exe
  "$source/scripts/sign" signed.exe
  wine "$stamper" signed.exe "PROD stamped 3.0" </dev/null >/dev/null 2>&1
  cases+=("signed.exe|tag|PROD stamped 3.0")
else
  skip "a signed and stamped file: needs prodtag-stamp.exe, osslsigncode and openssl"
fi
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
iconv -f UTF-8 -t UTF-16LE payloads.utf8 |
  python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode("utf-16-le")
    .replace("\ue000", "\ud800").encode("utf-16-le", "surrogatepass"))' >payloads.txt

# The same probe through the plugin and through the program, each as an
# installer and as its uninstaller.
temp_before=$(nsis_temp)
for way in plugin program; do
  mkdir "$way"
  cp payloads.txt "$way/"
  defines=()
  [ "$way" = program ] && defines=(-DPRODTAG_EXE="$program")
  build "$source/tests/nsis/probe.nsi" "$work/$way/probe.exe" "${defines[@]}"
  printf 'PROD probe self 2.0' >>"$way/probe.exe"
  timeout 300 wine "$way/probe.exe" /S </dev/null >/dev/null 2>&1
  check "$way: the probe installer runs" [ $? = 0 ]
  printf 'PROD probe self 2.0' >>"$way/uninstall.exe"
  timeout 300 wine "$way/uninstall.exe" /S "_?=$(winepath -w "$work/$way" 2>/dev/null)" </dev/null >/dev/null 2>&1
  check "$way: the probe uninstaller runs" [ $? = 0 ]
  for results in results results-uninstall; do
    utf16 "$way/$results.txt" | tr -d '\r' >"$way/$results.got"
    begin_case "$way, $results: every row as expected"
    while IFS= read -r want <&3 && IFS= read -r got <&4; do
      [ "$got" = "$want" ] || case_failed "[$want], got [$got]"
    done 3<expected.txt 4<"$way/$results.got"
    [ "$(wc -l <"$way/$results.got")" = "${#cases[@]}" ] || case_failed "not one result per payload"
    end_case
  done
done
check "plugin and program: the same results" cmp -s plugin/results.got program/results.got
check "plugin and program: the same results in the uninstaller" cmp -s plugin/results-uninstall.got \
  program/results-uninstall.got
check "nothing left in the temporary folder" [ -d "$temp_folder" -a "$(nsis_temp)" = "$temp_before" ]
check "the plugin's installer is the smaller" [ "$(stat -c %s plugin/probe.exe)" -lt "$(stat -c %s program/probe.exe)" ]

# What reading its tag with the plugin adds to an installer: the plugin,
# compressed as makensis compresses it by default.
build "$source/tests/nsis/size.nsi" "$work/without.exe"
build "$source/tests/nsis/size.nsi" "$work/with.exe" -DREAD_TAG
added=$(($(stat -c %s with.exe) - $(stat -c %s without.exe)))
echo "the plugin adds $added bytes to an installer"
check "the plugin adds at most 24 KiB to an installer, not $added bytes" [ "$added" -le 24576 ]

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

# --- ten thousand calls in one installer ---
# NSIS loads the plugin for each call and frees it again: whatever a load
# kept would add up here (a TLS slot per load ran out at about 1,075 calls,
# and the installer died). About 70 s under Wine.
mkdir calls
build "$source/tests/nsis/calls.nsi" "$work/calls/calls.exe" -DCALLS=10000
printf 'PROD calls 1.0' >>calls/calls.exe
timeout 600 wine calls/calls.exe /S </dev/null >/dev/null 2>&1
check "10,000 calls: the installer finishes" [ $? = 0 ]
read -r wrong settled last 2>/dev/null <calls/calls.txt
check "10,000 calls: the tag at every call" [ "${wrong:-none}" = 0 ]
check "10,000 calls: private memory flat after the first 1,000 (${settled:-?} KiB, then ${last:-?} KiB)" \
  [ "$((${last:-1000000} - ${settled:-0}))" -lt 512 ]

# --- tags and Authenticode signatures ---
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  . "$source/tests/throwaway_cert.sh"
  [ -f cert/cert.p12 ] || { mkdir -p cert && make_certificate "$work/cert"; }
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
