#!/usr/bin/env bash
# prodtag-stamp.exe under Wine on signed Windows programs: prodtag.exe and an
# NSIS installer from makensis, each signed four ways with throwaway
# certificates (plain, time-stamped offline, nested, both), stamped with a
# table of tags. After each stamp osslsigncode verifies with no warning,
# WinVerifyTrust says S_OK, prodtag.exe reads the exact tag, the signature is
# one DER structure that ends the file, re-encodes byte for byte and ends in
# our attribute, the installer reads its own tag, and a flipped code byte is
# still caught. Stamping again replaces; a later signing step moves the tag
# and stamping again repairs it; refused tags and damaged files change
# nothing.
#   stamp_signed.sh STAMPER.exe PRODTAG.exe ProdTag.dll TRUST_PROBE.exe SPAWN.exe
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2") plugin=$(realpath "$3")
probe=$(realpath "$4") spawn=$(realpath "$5")
tests=$(dirname "$(realpath "$0")")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$tests/checks.sh"
need osslsigncode "osslsigncode is not installed"
need openssl "openssl is not installed"
need makensis "makensis (Debian package nsis) is not installed"
need python3 "python3 is not installed"
. "$tests/signatures.sh"
runner=wine
. "$tests/stamping.sh"
make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir dir

trust() { wine "$probe" "$1" </dev/null 2>/dev/null | tr -d '\r'; }  # WinVerifyTrust's answer
others() { ls -A dir | grep -vx in.exe; }
utf16() { iconv -f UTF-16LE -t UTF-8 "$1" | sed '1s/^\xef\xbb\xbf//' | tr -d '\r'; }
reads_itself() {  # reads_itself INSTALLER TAG: the installer, run silently, reads TAG from itself
  local folder
  folder=$(dirname "$1")
  printf 'SELF\r\n' | iconv -f UTF-8 -t UTF-16LE >"$folder/payloads.txt"
  rm -f "$folder/results.txt"
  timeout 120 wine "$1" /S </dev/null >/dev/null 2>&1 || return 1
  [ "$(utf16 "$folder/results.txt")" = "tag|$2" ] && return 0
  echo "  the installer read: $(utf16 "$folder/results.txt")"
  return 1
}
trusted_well() {  # trusted_well NAME FILE TAG SIGNATURES: stamped well, and WinVerifyTrust says S_OK
  stamped_well "$@"
  check_equal "$1: WinVerifyTrust: S_OK" 00000000 "$(trust "$2")"
}

# The programs: prodtag.exe, and an installer that reads its own tag with
# the include and the plugin.
cp "$prodtag" prodtag.exe
mkdir include
cp "$tests/../integrations/nsis/ProdTag.nsh" "$plugin" include/
makensis -V2 -X"!addincludedir $work/include" -DOUTFILE="$work/installer.exe" "$tests/nsis/probe.nsi" ||
  { echo "FAIL: makensis"; exit 1; }

tags=(
  "PROD"
  "PROD$(x 96)"
  "PROD$(x 48 %)"
  "PROD 50% off"
  "PROD é € 日本"
)
for base in prodtag installer; do
  for how in plain timestamped nested timestamped+nested; do
    signed=$base-$how.exe
    sign_as "$how" "$base.exe" "$signed" || { check "$base $how: signed" false; continue; }
    count=$(signatures_of "$how")
    for tag in "${tags[@]}"; do
      name="$base $how ${tag@Q}"
      rm -rf dir && mkdir dir
      cp "$signed" dir/in.exe
      stamp in.exe "$tag"
      check "$name: quiet" quiet
      check "$name: nothing left beside it" [ -z "$(others)" ]
      trusted_well "$name" dir/in.exe "$tag" "$count"
      if [ "$base" = installer ]; then
        check "$name: the installer runs and reads its own tag" reads_itself dir/in.exe "$tag"
      fi
      cp dir/in.exe flipped.exe
      "$python" "$tool" flip flipped.exe
      check "$name: a flipped code byte: osslsigncode fails" \
        not osslsigncode verify -CAfile cert/cert.pem -TSA-CAfile cert/tsa.pem -in flipped.exe >/dev/null 2>&1
      check "$name: a flipped code byte: TRUST_E_BAD_DIGEST" [ "$(trust flipped.exe)" = 80096010 ]
    done
    # Stamping again replaces: over every tag in turn, back to the first.
    rm -rf dir && mkdir dir
    cp "$signed" dir/in.exe
    stamp in.exe "${tags[0]}"
    cp dir/in.exe once.exe
    for tag in "${tags[@]}" "${tags[0]}"; do stamp in.exe "$tag"; done
    check "$base $how: restamped: the same bytes as stamped once" cmp -s once.exe dir/in.exe
    # -o and -o - give what stamping in place gives.
    stamp -o out.exe in.exe "PROD 50% off"
    check "$base $how: -o: quiet" quiet
    check "$base $how: -o: FILE left alone" cmp -s once.exe dir/in.exe
    (cd dir && wine "$stamper" -o - in.exe "PROD 50% off") </dev/null >piped.exe 2>err
    stamp in.exe "PROD 50% off"
    check "$base $how: -o: the same bytes as in place" cmp -s dir/out.exe dir/in.exe
    check "$base $how: -o -: the same bytes as in place" cmp -s piped.exe dir/in.exe
  done
done

# --- a tag moved by a later signing step, put back by stamping again ---
for base in prodtag installer; do
  for step in nest timestamp resign; do
    name="$base signed, stamped, then a $step"
    rm -rf dir && mkdir dir
    sign_as plain "$base.exe" dir/in.exe
    stamp in.exe "PROD 1.4.2"
    sign_again "$step" dir/in.exe after.exe
    check "$name: the tag is no longer read" not reads after.exe "PROD 1.4.2"
    cp after.exe dir/in.exe
    stamp in.exe "PROD 1.4.2"
    if [ "$step" = resign ]; then  # signing anew drops the tag: nothing to say
      check "$name: stamped again: quiet" quiet
    else
      check "$name: stamped again: status 0, the warning once [$(cat err)]" warned_once in.exe
    fi
    trusted_well "$name: stamped again" dir/in.exe "PROD 1.4.2" "$([ $step = nest ] && echo 2 || echo 1)"
    if [ "$base" = installer ]; then
      check "$name: stamped again: the installer reads its own tag" reads_itself dir/in.exe "PROD 1.4.2"
    fi
  done
done

# --- refused tags: the exact bytes through CreateProcessW; nothing changed ---
sign_as timestamped prodtag.exe good.exe
refused() {  # refused WANT TAG [FILE]
  local want=$1 tag=$2 file=${3:-in.exe} line
  rm -rf dir && mkdir dir
  cp good.exe dir/in.exe
  line="\"$(winepath -w "$stamper" 2>/dev/null)\" $file \"$tag\""
  (cd dir && wine "$spawn" -w "$(printf '%s' "$line" | od -An -tx1 -v | tr -d ' \n')") </dev/null >out 2>err
  status=$?
  local name="refused ${tag@Q}"
  check "$name: status 1" [ "$status" = 1 ]
  check "$name: message [$(tr -d '\r' <err)]" holds err "Error: $want"$'\r\n'
  check "$name: unchanged" cmp -s good.exe dir/in.exe
  check "$name: nothing added" [ -z "$(others)" ]
}
refused "the tag must begin with PROD" "prod 1.0"
refused "the tag holds PROD a second time" "PROD 1 PROD 2"
refused "the tag holds a control character" $'PROD a\tb'
refused "the tag holds a control character" $'PROD a\rb'
refused "the tag holds a control character" $'PROD \x7f'
refused "the tag is 101 bytes long; at most 100 fit, as prodtag reads only a file's last 100 bytes" "PROD$(x 97)"
refused "the tag is 102 bytes long with each % doubled; at most 100 fit, as prodtag reads only a file's last 100 bytes" "PROD$(x 49 %)"
# Damaged and appended-to signed files, through the Windows file layer.
cp good.exe appended.exe && printf 'PROD appended' >>appended.exe
cp good.exe beyond.exe && "$python" "$tool" set beyond.exe cert_offset 0xFFFFFFF8
for file in appended beyond; do
  rm -rf dir && mkdir dir
  cp "$file.exe" dir/in.exe
  stamp in.exe "PROD 1"
  check "$file: refused" [ "$status" = 1 ]
  case $file in
    appended) check "$file: message" holds err "Error: Signed file 'in.exe' has data after its signature: stamp the signed file itself, before anything else is appended"$'\r\n' ;;
    beyond) check "$file: message" grep -q "^Error: Damaged PE file 'in.exe': " err ;;
  esac
  check "$file: unchanged" cmp -s "$file.exe" dir/in.exe
  check "$file: nothing added" [ -z "$(others)" ]
done

# --- an unsigned file round-trips ---
rm -rf dir && mkdir dir
head -c 300 /dev/urandom | tr P p >dir/in.exe
cp dir/in.exe plain.bin
stamp in.exe "PROD 50% off é"
check "unsigned: quiet" quiet
check "unsigned: reads back" reads dir/in.exe "PROD 50% off é"
check "unsigned: its bytes kept" cmp -s -n 300 plain.bin dir/in.exe
size=$(stat -c %s dir/in.exe)
stamp in.exe "PROD 50% off é"
check "unsigned: stamped again, the same size" [ "$(stat -c %s dir/in.exe)" = "$size" ]

# A read-only FILE (Wine keeps the attribute in the Unix mode): stamped, and
# the new file takes the attribute.
rm -rf dir && mkdir dir
cp plain.bin dir/in.exe
chmod 444 dir/in.exe
stamp in.exe "PROD read-only"
check "read-only: quiet" quiet
check "read-only: stamped" reads dir/in.exe "PROD read-only"
# Wine gives a new .exe file the execute bits; read-only is no write bit.
check "read-only: still read-only [$(stat -c %a dir/in.exe)]" [ $((8#$(stat -c %a dir/in.exe) & 8#222)) = 0 ]
check "read-only: nothing left beside it" [ -z "$(others)" ]

summary
