#!/usr/bin/env bash
# prodtag-stamp on PE files, on Linux: small PE32 and PE32+ programs signed
# four ways with throwaway certificates (plain, time-stamped, nested, both)
# and stamped with a table of tags keep a clean signature that ends the file,
# re-encodes byte for byte and verifies with GnuTLS too, with the tag last;
# stamping again replaces, and repairs a stamp that a later signing step moved
# or padded, with a warning; hostile files are refused and left as they were.
#   stamp_pe.sh STAMPER PRODTAG
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/signatures.sh"
need_signing_tools
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$tests/stamping.sh"
make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir dir

field() { "$python" "$tool" info "$1" | sed -n "s/^$2=//p"; }
# GnuTLS's decoder reads every OID of the signature, our attribute's type too,
# and verifies the signer (it refuses bytes after the DER: the DER alone).
gnutls_verifies() {
  "$python" "$tool" der "$1" "$work/gnutls.der" &&
    certtool --p7-verify --inder --infile "$work/gnutls.der" --load-ca-certificate cert/cert.pem \
      >"$work/gnutls.log" 2>&1 && return 0
  grep -iE 'error|fail|status' "$work/gnutls.log" | sed 's/^/  certtool: /'
  return 1
}
check_gnutls() {  # check_gnutls NAME FILE
  if command -v certtool >/dev/null; then
    check "$1: GnuTLS verifies the signature" gnutls_verifies "$2"
  else
    skip "$1: GnuTLS (no certtool: package gnutls-bin)"
  fi
}
# Everything before the certificate table, but for the two fields that the
# signature leaves out (the CheckSum and the table's directory entry).
covered() {
  local copy
  copy=$(mktemp -p "$work")
  cp "$1" "$copy"
  "$python" "$tool" set "$copy" checksum 0 && "$python" "$tool" set "$copy" cert_size 0 &&
    head -c "$(field "$1" cert_offset)" "$copy"
  rm -f "$copy"
}
# A signed file, stamped: all that must hold of it, here too the bytes that
# its signature covers and GnuTLS's word.
stamped_pe_well() {  # stamped_pe_well NAME FILE TAG SIGNED SIGNATURES
  stamped_well "$1" "$2" "$3" "$5"
  check "$1: the signed bytes unchanged" cmp -s <(covered "$4") <(covered "$2")
  check_gnutls "$1" "$2"
}

tags=(
  "PROD"
  "PROD$(x 96)"
  "PROD$(x 48 %)"
  "PROD 50% off"
  "PROD é € 日本"
  "PROD$(x 32 €)"
)

# --- signed PE32 and PE32+, each signed four ways ---
for bits in 32 64; do
  "$python" "$tool" make "$bits" "unsigned$bits.exe"
  for how in plain timestamped nested timestamped+nested; do
    signed=signed$bits-$how.exe
    sign_as "$how" "unsigned$bits.exe" "$signed" || { check "PE$bits $how: signed" false; continue; }
    check_gnutls "PE$bits $how, not stamped" "$signed"
    count=$(signatures_of "$how")
    first=
    for tag in "${tags[@]}"; do
      name="PE$bits $how ${tag@Q}"
      cp "$signed" dir/in.exe
      stamp in.exe "$tag"
      check "$name: quiet" quiet
      stamped_pe_well "$name" dir/in.exe "$tag" "$signed" "$count"
      cp dir/in.exe stamped.exe
      "$python" "$tool" flip stamped.exe
      check "$name: a flipped code byte fails verification" \
        not osslsigncode verify -CAfile cert/cert.pem -TSA-CAfile cert/tsa.pem -in stamped.exe >/dev/null 2>&1
      [ -z "$first" ] && first=$(stat -c %s dir/in.exe) && cp dir/in.exe first.exe
    done
    # Stamping again, over every earlier tag in turn, then the first again.
    for tag in "${tags[@]}" "${tags[0]}"; do
      stamp in.exe "$tag"
    done
    check "PE$bits $how: restamped: quiet" quiet
    check "PE$bits $how: restamped: the same bytes as stamped once" cmp -s first.exe dir/in.exe
    # -o - gives the bytes that the file gets in place.
    stamp -o - in.exe "PROD 50% off"
    (cd dir && "$stamper" in.exe "PROD 50% off")
    check "PE$bits $how: -o - writes what stamping in place gives" cmp -s out dir/in.exe
    # The flags on the signed file and on the stamped one, with slices across
    # the CheckSum, the table's size and the start of the new entry.
    optional=$(($(od -An -tu4 -j60 -N4 "$signed") + 24))
    patched=("$((optional + 64))" "$((optional + (bits == 32 ? 96 : 112) + 36))" "$(field "$signed" last_entry)")
    cp "$signed" dir/in.exe
    shows "PE$bits $how, signed" in.exe "none" signed
    flags_match "PE$bits $how" in.exe "PROD 50% off" "${patched[@]}"
    # The stamped size, with the least filler, where the signer writes as many
    # bytes each time (a time stamp's serial and nonce are random: the unit
    # tests state those layouts' sizes).
    case $how in plain) least=6216 ;; nested) least=9312 ;; *) least= ;; esac
    if [ -n "$least" ]; then
      stamp --length in.exe "PROD 50% off"
      check "PE$bits $how: --length, the least filler [$(cat out err)]" printed "$least"
    fi
    (cd dir && "$stamper" in.exe "PROD 50% off é")
    shows "PE$bits $how, stamped" in.exe "signature: PROD 50% off é" signed
    flags_match "PE$bits $how, stamped" in.exe "PROD$(x 96)" "${patched[@]}"
  done
done

# --- every tag length: the filler and the enclosing lengths at each size ---
# (the OCTET STRING's length crosses from the short form to the long one,
# and the entry's size goes through every remainder of 8)
for how in plain timestamped+nested; do
  sign_as "$how" unsigned32.exe signed.exe
  count=$(signatures_of "$how")
  begin_case "PE32 $how: every tag length from 4 to 100 bytes"
  for length in $(seq 4 100); do
    tag="PROD$(x $((length - 4)) y)"
    "$stamper" -o length.exe signed.exe "$tag" || { case_failed "$length: not stamped"; continue; }
    verifies_cleanly length.exe "$count" >/dev/null || case_failed "$length: does not verify cleanly"
    signature_ends_file length.exe >/dev/null || case_failed "$length: the DER does not end the file"
    reencodes length.exe || case_failed "$length: not strict DER"
    reads length.exe "$tag" || case_failed "$length: not read back"
  done
  end_case
done

# --- a stamp moved or padded by a later signing step, repaired by stamping again ---
# osslsigncode re-encodes the signature when it nests a second one or adds a
# time stamp, and sorts our short attribute before the longer one it adds;
# `add` also pads the entry after the DER: over a time-stamped file with a
# nested signature, which ours outgrew, it replaces the time stamp, ours stays
# last, and zeros end the file. Signing again replaces the signature, and the
# tag with it.
for step in nest timestamp retimestamp resign; do
  name="signed, stamped, then a $step added"
  sign_as "$([ $step = retimestamp ] && echo timestamped+nested || echo plain)" unsigned32.exe signed.exe
  cp signed.exe dir/in.exe
  stamp in.exe "PROD 1.4.2"
  if [ $step = retimestamp ]; then
    # The new time stamp's size varies by a byte or so, and the entry is
    # padded only when the DER's size is no longer a multiple of 8.
    for _ in $(seq 24); do
      sign_again timestamp dir/in.exe after.exe
      ! signature_ends_file after.exe >/dev/null && ours_last after.exe && break
    done
  else
    sign_again "$step" dir/in.exe after.exe
  fi
  if [ $step = retimestamp ]; then
    check "$name: our attribute still last" ours_last after.exe
    check "$name: zeros after the DER end the entry" not signature_ends_file after.exe >/dev/null
  else
    check "$name: our attribute no longer last" not ours_last after.exe
  fi
  check "$name: the tag no longer read" not reads after.exe "PROD 1.4.2"
  cp after.exe dir/in.exe
  shows "$name" in.exe "$([ $step = resign ] && echo none || echo "signature, not last (stamp again): PROD 1.4.2")"
  stamp --expect in.exe "PROD 1.4.2"
  check "$name: --expect says what it holds [$(cat err)]" refused_with "Error: $([ $step = resign ] &&
    echo "'in.exe' holds no tag" ||
    echo "'in.exe' holds a tag that a later signing step moved from the end of its signature (stamp again): PROD 1.4.2")"
  [ $step = resign ] || flags_match "$name" in.exe "PROD 1.4.2" "$(field after.exe last_entry)"
  stamp in.exe "PROD 1.4.2"
  if [ $step = resign ]; then
    check "$name: stamped again: quiet, as no tag was left" quiet
  else
    check "$name: stamped again: status 0, the warning once [$(cat err)]" warned_once in.exe
  fi
  stamped_pe_well "$name: stamped again" dir/in.exe "PROD 1.4.2" after.exe "$(case $step in nest | retimestamp) echo 2 ;; *) echo 1 ;; esac)"
  shows "$name: stamped again" in.exe "signature: PROD 1.4.2"
  stamp in.exe "PROD 1.4.2"
  check "$name: stamped once more: quiet" quiet
done

# --- an unsigned PE file gets the stamp after its content ---
cp unsigned32.exe dir/in.exe
stamp in.exe "PROD unsigned"
check "unsigned PE: quiet" quiet
check "unsigned PE: reads back" reads dir/in.exe "PROD unsigned"
check "unsigned PE: its bytes kept" cmp -s -n "$(stat -c %s unsigned32.exe)" unsigned32.exe dir/in.exe
size=$(stat -c %s dir/in.exe)
stamp in.exe "PROD unsigned"
check "unsigned PE: stamped again: the same size" [ "$(stat -c %s dir/in.exe)" = "$size" ]
shows "unsigned PE" in.exe "stamp: PROD unsigned" unsigned-pe
cp unsigned32.exe dir/in.exe
shows "unsigned PE, not stamped" in.exe "none" unsigned-pe
flags_match "unsigned PE" in.exe "PROD unsigned" $(($(od -An -tu4 -j60 -N4 unsigned32.exe) + 24 + 64)) \
  "$(stat -c %s unsigned32.exe)"

# --- a stamp under a later signature: stamped, then signed ---
# Signing keeps the unsigned stamp, now under the signature and no longer
# read; --show and --expect name it, and stamping puts the tag in the
# signature.
for how in plain timestamped+nested; do
  name="unsigned PE stamped, then signed $how"
  cp unsigned32.exe dir/in.exe
  stamp in.exe "PROD before signing"
  sign_as "$how" dir/in.exe under.exe
  check "$name: the tag no longer read" not reads under.exe "PROD before signing"
  cp under.exe dir/in.exe
  shows "$name" in.exe "under a later signature (stamp after signing): PROD before signing" signed
  stamp --expect in.exe "PROD before signing"
  check "$name: --expect says what it holds [$(cat err)]" refused_with \
    "Error: 'in.exe' holds a tag under a later signature (stamp after signing): PROD before signing"
  stamp in.exe "PROD after signing"
  check "$name: stamped: quiet" quiet
  stamped_pe_well "$name: stamped" dir/in.exe "PROD after signing" under.exe "$(signatures_of "$how")"
  shows "$name: stamped" in.exe "signature: PROD after signing"
  stamp --expect in.exe "PROD after signing"
  check "$name: stamped: --expect, status 0" quiet
done

# --- the README's release step: stamp copies, check each, read the record ---
# (from the README, or the guide under doc/ that holds it)
cat "$tests/../README.md" "$tests"/../doc/*.md 2>/dev/null |
  awk '/^A release step that stamps/ { found = 1; next } found && /^    / { print substr($0, 5); code = 1; next }
       code { exit }' >release.sh
check "the README's release step: found" test -s release.sh
sign_as plain unsigned32.exe dir/setup-signed.exe
(cd dir && PATH=$(dirname "$stamper"):$PATH bash ../release.sh) >out 2>err
status=$?
check "the README's release step: it runs, and reads back each copy's record [$(cat out err)]" \
  [ "$status" = 0 -a ! -s err -a "$(cat out)" = "setup-41.exe signature PROD campaign 41
setup-42.exe signature PROD campaign 42
setup-43.exe signature PROD campaign 43" ]
rm -rf dir/setup-* dir/stamped.jsonl

# --- hostile files: refused, nothing changed, nothing left ---
sign_as timestamped unsigned32.exe good.exe
size=$(field good.exe file_size) table=$(field good.exe cert_offset) table_size=$(field good.exe cert_size)
der_at=$((table + 8))
set_field() { "$python" "$tool" set h.exe "$@"; }
poke() { printf "$2" | dd of=h.exe bs=1 seek="$1" conv=notrunc status=none; }  # poke OFFSET BYTES
damaged="Error: Damaged PE file 'h.exe': "
unsupported="Error: Unsupported signature in 'h.exe': "
after="Error: Signed file 'h.exe' has data after its signature: stamp the signed file itself, before anything else is appended"
# Each row: what the file has, the edit (on h.exe, a copy of a signed
# program), and the message: damaged, unsupported, or after. An entry that
# its DER outgrows is damaged (it runs past the table); an entry that is not
# PKCS#7 or whose DER cannot be read is unsupported.
hostile=(
  "headers cut in the PE header|truncate -s 150 h.exe|damaged"
  "headers cut in the optional header|truncate -s 300 h.exe|damaged"
  "headers only|truncate -s 1024 h.exe|damaged"
  "the table cut short|truncate -s $((size - 8)) h.exe|damaged"
  "the table cut inside an entry header|truncate -s $((table + 4)) h.exe|damaged"
  "e_lfanew far beyond the file|set_field e_lfanew 0xFFFFFFF0|damaged"
  "e_lfanew negative as a signed number|set_field e_lfanew 0x80000000|damaged"
  "e_lfanew at the file's end|set_field e_lfanew $((size - 4))|damaged"
  "no PE signature|poke 64 'PX'|damaged"
  "an unknown optional header|set_field magic 0x999|damaged"
  "an optional header too small for its directories|set_field opt_size 0x40|damaged"
  "more directories than the header holds|set_field rva_count 0x1000|damaged"
  "the table beyond the file|set_field cert_offset $((size + 8))|damaged"
  "the table's size beyond the file|set_field cert_size $((table_size + 8))|damaged"
  "the table's offset overflowing|set_field cert_offset 0xFFFFFFF8|damaged"
  "the table's size overflowing|set_field cert_size 0xFFFFFFF8|damaged"
  "the table's offset unaligned|set_field cert_offset $((table + 4)) && set_field cert_size $((table_size - 4))|damaged"
  "the table's size unaligned|printf 1234 >>h.exe && set_field cert_size $((table_size + 4)) && set_field dw_length $((table_size + 4))|damaged"
  "the table over the headers|set_field cert_offset 8 && set_field cert_size $((size - 8))|damaged"
  "dwLength zero|set_field dw_length 0|damaged"
  "dwLength below its own header|set_field dw_length 4|damaged"
  "dwLength past the table|set_field dw_length $((table_size + 8))|damaged"
  "dwLength shorter than the DER|set_field dw_length $((table_size - 16))|damaged"
  "not a PKCS#7 entry|set_field cert_type 1|unsupported"
  "the DER not a SEQUENCE|poke $der_at '\\x31'|unsupported"
  "the DER's length past the entry|poke $((der_at + 1)) '\\x84\\x7f\\xff\\xff\\xff'|unsupported"
  "the DER's length cut|poke $((der_at + 1)) '\\x82\\x00\\x10'|unsupported"
  "a tag appended after signing|printf 'PROD appended' >>h.exe|after"
  "zero bytes after the table|head -c 8 /dev/zero >>h.exe|after"
  "a whole table's worth after it|tail -c $table_size good.exe >>h.exe|after"
)
snapshot() { (cd dir && find . -printf '%y %m %p\n' | sort && find . -type f -print0 | sort -z | xargs -0r sha256sum); }
for row in "${hostile[@]}"; do
  IFS='|' read -r what edit want <<<"$row"
  name="hostile: $what"
  rm -rf dir && mkdir dir
  cp good.exe h.exe
  eval "$edit" || { check "$name: made" false; continue; }
  mv h.exe dir/h.exe
  before=$(snapshot)
  for args in "h.exe" "-o out.exe h.exe" "-o - h.exe"; do
    # shellcheck disable=SC2086
    stamp $args "PROD hostile"
    case $want in
      damaged) ok() { [[ $1 == "$damaged"?* ]]; } ;;
      unsupported) ok() { [[ $1 == "$unsupported"?* ]]; } ;;
      after) ok() { [ "$1" = "$after" ]; } ;;
    esac
    check "$name ($args): status 1" [ "$status" = 1 ]
    check "$name ($args): message [$(cat err)]" ok "$(cat err)"
    check "$name ($args): one line" [ "$(wc -l <err)" = 1 ]
    check "$name ($args): nothing written" [ ! -s out ]
    check "$name ($args): folder unchanged" [ "$before" = "$(snapshot)" ]
  done
  # --show refuses a file that stamping refuses, but for what was appended
  # after the signature, which it shows.
  stamp --show h.exe
  if [ "$want" = after ]; then
    check "$name (--show): status 0, one line [$(cat out err)]" [ "$status" = 0 -a ! -s err -a "$(wc -l <out)" = 1 ]
  else
    check "$name (--show): status 1" [ "$status" = 1 ]
    check "$name (--show): message [$(cat err)]" ok "$(cat err)"
    check "$name (--show): nothing on standard output" [ ! -s out ]
  fi
done
cp good.exe dir/h.exe && printf 'PROD appended' >>dir/h.exe
shows "a tag appended after signing" h.exe "appended: PROD appended" signed-appended
stamp --expect h.exe "PROD appended"
check "a tag appended after signing: --expect says what it holds [$(cat err)]" refused_with \
  "Error: 'h.exe' holds a tag outside its signature (stamp the signed file itself): PROD appended"

summary
