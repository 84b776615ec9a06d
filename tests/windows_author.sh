#!/usr/bin/env bash
# A Windows installer author's way through, from the ZIP alone, in cmd under
# Wine: the example installer built with the ZIP's include and plugin,
# signed, stamped from a UTF-8 campaign list with tags beyond ASCII, every
# copy checked, one installed and its tag read. Then the cmd forms that the
# guide (doc/nsis.md) gives: quoting, "%%" in a batch file, the code page.
# makensis and osslsigncode are Debian's, run natively, as the Windows
# ones would be run.
#   windows_author.sh BUILD
set -u
build=$(realpath "$1")
source=$(realpath "$(dirname "$0")/..")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$source/tests/checks.sh"
need makensis "makensis (Debian package nsis) is not installed"
need zip "no zip (package zip)"
. "$source/tests/signatures.sh"
need_signing_tools

# Runs cmd in a folder, as an author at its prompt: `at FOLDER COMMAND ARGS...`.
at() { (cd "$1" && shift && wine cmd /c "$@" </dev/null); }
utf16() { iconv -f UTF-16LE -t UTF-8 "$1" | sed '1s/^\xef\xbb\xbf//'; }

# --- the ZIP, unpacked ---
"$source/scripts/make-packages" "$build" packages >/dev/null || { echo "FAIL make-packages"; exit 1; }
mkdir unpacked && (cd unpacked && cmake -E tar xf "$work"/packages/*.zip)
kit=$(echo "$work"/unpacked/prodtag-*-win32)
check "the ZIP unpacks into one folder" [ -d "$kit" ]

# --- build, as the ZIP's README.txt says, then sign ---
(cd "$kit" && makensis -V2 -X"!addincludedir $kit" examples/example.nsi) >/dev/null
check "the example installer builds from the ZIP alone, into examples" [ -f "$kit/examples/example-setup.exe" ]
make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir release
sign_as plain "$kit/examples/example-setup.exe" release/setup-signed.exe
check "signed" verifies_cleanly release/setup-signed.exe 1
cp "$kit"/prodtag-stamp.exe "$kit"/prodtag.exe "$kit"/examples/*.bat release/

# --- one copy and its check, as the guide writes them in a batch file ---
printf '@echo off\r\nprodtag-stamp.exe -o setup-42.exe setup-signed.exe "PROD campaign 42"\r\nprodtag-stamp.exe --expect setup-42.exe "PROD campaign 42"\r\nif errorlevel 1 exit /b 1\r\nprodtag-stamp.exe --expect setup-42.exe "PROD campaign 43"\r\nif errorlevel 1 exit /b 3\r\n' >release/one.bat
at release one.bat >out 2>err
check "one copy: stamped, its check passed and another tag's failed (status 3)" [ $? = 3 ]
check "one copy: the failed check says what the copy holds" \
  holds err $'Error: \'setup-42.exe\' holds another tag: PROD campaign 42\r\n'
check "one copy: the signature verifies" verifies_cleanly release/setup-42.exe 1

# --- the campaign list, in cmd ---
# ASCII tags: the batch example stamps and checks every copy.
cp "$kit/examples/campaigns.txt" release/ascii.txt
at release stamp-campaign.bat setup-signed.exe ascii.txt ascii-out >out 2>err
check "stamp-campaign.bat, the ZIP's list: status 0" [ $? = 0 ]
check "stamp-campaign.bat, the ZIP's list: every copy checked" grep -q "every copy holds its tag" out
[ -s err ] && cat err
while IFS=$'\t' read -r name tag; do
  tag=${tag%$'\r'}
  check "$name: prodtag reads ${tag@Q}" [ "$(at release prodtag-stamp.exe --show "ascii-out\\setup-$name.exe" |
    tr -d '\r')" = "signature: $tag" ]
  check "$name: the signature verifies" verifies_cleanly "release/ascii-out/setup-$name.exe" 1
done <"$kit/examples/campaigns.txt"

# Tags beyond ASCII, from a UTF-8 file with a BOM, as Notepad saves one,
# and CR LF line ends; ASCII names, as the guide advises for cmd.
printf '\xef\xbb\xbfcafe\tPROD café ☕\r\nnihon\tPROD 日本 50%% off\r\n\r\nparty\tPROD 🎉 & <more>\r\n' >release/world.txt
mkdir release/world-out
at release prodtag-stamp.exe --tags world.txt -o "world-out\\setup-{name}.exe" setup-signed.exe >out 2>err
check "--tags, tags beyond ASCII: status 0" [ $? = 0 ]
# Checked as an author checks a tag typed at the prompt: cmd hands it over
# in UTF-16, so it arrives intact.
while IFS=$'\t' read -r name tag; do
  name=${name#$'\xef\xbb\xbf'} name=${name%$'\r'} tag=${tag%$'\r'}
  [ -n "$name" ] || continue
  at release prodtag-stamp.exe --expect "world-out\\setup-$name.exe" "$tag" >out 2>err
  check "--expect $name ${tag@Q}: status 0" [ $? = 0 ]
  check "--expect $name: nothing said" [ ! -s out ] && [ ! -s err ]
  check "$name: the signature verifies" verifies_cleanly "release/world-out/setup-$name.exe" 1
done <release/world.txt
at release prodtag-stamp.exe --expect "world-out\\setup-cafe.exe" "PROD cafe ☕" >out 2>err
check "--expect, another tag: status 1" [ $? = 1 ]
check "--expect, another tag: said" holds err $'Error: \'world-out\\setup-cafe.exe\' holds another tag: PROD café ☕\r\n'

# What the batch example's check makes of them under Wine's cmd, whose FOR /F
# reads the list in the ANSI code page: the copies are right, their checks
# fail, and the batch says so with status 1; never a pass.
sed '1s/^\xef\xbb\xbf//' release/world.txt >release/world-nobom.txt
at release stamp-campaign.bat setup-signed.exe world-nobom.txt world-bat >out 2>err
check "stamp-campaign.bat, tags beyond ASCII under Wine's cmd: status 1, not 0" [ $? = 1 ]
check "stamp-campaign.bat, tags beyond ASCII: the copies are right all the same" \
  [ "$(at release prodtag-stamp.exe --show "world-bat\\setup-nihon.exe" | tr -d '\r')" = "signature: PROD 日本 50% off" ]
check "stamp-campaign.bat: the check said which copy" grep -qF "'world-bat\\setup-cafe.exe' holds another tag: PROD café ☕" err

# --- install one, and read its tag ---
inst=$(winepath -w "$work/installed")
at release "world-out\\setup-cafe.exe" /S "/D=$inst"
check "the installer ran: status 0" [ $? = 0 ]
check "the installed tag, as the example records it" \
  [ "$(utf16 installed/product-tag.txt 2>/dev/null | tr -d '\r')" = "PROD café ☕" ]
# Wine's type stops at a UTF-16 file's first zero byte (Windows' converts
# it), so the record is read here as bytes; install-tag.bat reads the tag
# of the installer itself with prodtag.exe.
at release install-tag.bat "ascii-out\\setup-spring.exe" prodtag.exe >out 2>err
check "install-tag.bat reads the installer's tag" holds out $'Product tag: PROD spring 2027\r\n'

# --- quoting, %% and the code page, in batch files ---
# The README's POSIX line, pasted into a batch file: too many arguments,
# said as such.
printf '@echo off\r\nprodtag-stamp.exe -o quoted.exe setup-signed.exe %s\r\n' "'PROD campaign 42'" >release/single.bat
at release single.bat >out 2>err
check "single quotes in cmd: status 1" [ $? = 1 ]
check "single quotes in cmd: too many arguments, and how to quote" grep -qF \
  'Error: too many arguments (put an argument that holds blanks in double quotes: "PROD campaign 42")' err
check "single quotes in cmd: nothing written" [ ! -e release/quoted.exe ]
# Double quotes, and "%%" for each "%" in a batch file.
printf '@echo off\r\nprodtag-stamp.exe -o half.exe setup-signed.exe "PROD 50%%%% off"\r\nif errorlevel 1 exit /b 1\r\nprodtag-stamp.exe --expect half.exe "PROD 50%%%% off"\r\n' >release/percent.bat
at release percent.bat >out 2>err
check "\"%%\" in a batch file: stamped and checked" [ $? = 0 ]
check "\"%%\" in a batch file: prodtag reads one %" \
  [ "$(at release prodtag-stamp.exe --show half.exe | tr -d '\r')" = "signature: PROD 50% off" ]
# A tag beyond ASCII written into a batch file arrives in the file's code
# page, not as written: such tags go in the list.
printf '@echo off\r\nprodtag-stamp.exe -o literal.exe setup-signed.exe "PROD café"\r\n' >release/literal.bat
at release literal.bat >out 2>err
check "a tag beyond ASCII in a batch file is not the tag written" \
  [ "$(at release prodtag-stamp.exe --show literal.exe | tr -d '\r')" != "signature: PROD café" ]
summary
