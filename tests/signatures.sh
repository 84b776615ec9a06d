# Sourced by the stamper's tests of signed PE files: signing with throwaway
# certificates, and what a stamped signature must look like. Needs $work (a
# folder of its own) and checks.sh.
#   need_signing_tools   skips the test (77) without python3, osslsigncode or openssl
#   make_signers         a code-signing certificate and a time-stamp one
#   sign_as HOW IN OUT   HOW: plain, timestamped, nested, timestamped+nested; or
#                        nest: one more signature on a signed file
#   signatures_of HOW    how many signatures osslsigncode finds then
#   sign_again STEP IN OUT   a signing step after the stamp, STEP: nest (one
#                        more signature), timestamp (a time stamp added) or
#                        resign (the signature replaced)
#   verifies_cleanly FILE COUNT   osslsigncode verifies COUNT signatures, warns of nothing
#   signature_ends_file FILE      the last certificate entry is one DER structure ending the file
#   reencodes FILE       OpenSSL re-encodes that DER byte for byte
#   ours_last FILE       our attribute is the DER's last element
tool=$(dirname "${BASH_SOURCE[0]}")/pe_tool.py
# Debian's own Python where there is one: it starts in a tenth of the time
# of a version manager's wrapper found first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

need_signing_tools() {
  local program
  for program in python3 osslsigncode openssl; do need "$program" "no $program"; done
}

make_signers() {
  . "$(dirname "${BASH_SOURCE[0]}")/throwaway_cert.sh"
  mkdir -p "$work/cert"
  make_certificate "$work/cert" || return 1
  openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj "/CN=prodtag test time stamps" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,timeStamping" \
    -keyout "$work/cert/tsa.key" -out "$work/cert/tsa.pem" 2>/dev/null
}

sign_as() {  # sign_as HOW IN OUT
  local how=$1 in=$2 out=$3 timestamp=(-TSA-certs "$work/cert/tsa.pem" -TSA-key "$work/cert/tsa.key")
  rm -f "$out"  # osslsigncode writes only new files
  sign_once() {
    printf '%s' "$PRODTAG_SIGN_PASSWORD" | osslsigncode sign -pkcs12 "$PRODTAG_SIGN_PKCS12" -readpass /dev/stdin \
      -h sha256 -n "prodtag test" "$@" >/dev/null
  }
  case $how in
    plain) sign_once -in "$in" -out "$out" ;;
    timestamped) sign_once "${timestamp[@]}" -in "$in" -out "$out" ;;
    nested) sign_once -in "$in" -out "$out.first" && sign_once -nest -in "$out.first" -out "$out" ;;
    nest) sign_once -nest -in "$in" -out "$out" ;;  # a second signature on a signed file
    timestamped+nested)
      sign_once "${timestamp[@]}" -in "$in" -out "$out.first" &&
        sign_once -nest "${timestamp[@]}" -in "$out.first" -out "$out" ;;
  esac
  local status=$?
  rm -f "$out.first"
  return "$status"
}
sign_again() {  # sign_again STEP IN OUT
  rm -f "$3"
  case $1 in
    nest) sign_as nest "$2" "$3" ;;
    timestamp) osslsigncode add -TSA-certs "$work/cert/tsa.pem" -TSA-key "$work/cert/tsa.key" -in "$2" -out "$3" \
      >/dev/null ;;
    resign) sign_as plain "$2" "$3" ;;
  esac
}
signatures_of() { case $1 in *nested) echo 2 ;; *) echo 1 ;; esac; }

verifies_cleanly() {  # verifies_cleanly FILE COUNT
  local log=$work/verify.log
  osslsigncode verify -CAfile "$work/cert/cert.pem" -TSA-CAfile "$work/cert/tsa.pem" -in "$1" >"$log" 2>&1 &&
    ! grep -qiE 'warning|fail|corrupt|invalid|ignor|not at the end|error' "$log" &&
    grep -qx "Number of verified signatures: $2" "$log" && return 0
  grep -iE 'warning|fail|corrupt|invalid|ignor|not at the end|error|Number of' "$log" | sed 's/^/  osslsigncode: /'
  return 1
}

signature_ends_file() {
  local file_size cert_offset cert_size checksum_ok entries last_entry dw_length cert_type der_length
  eval "$("$python" "$tool" info "$1")"
  [ "$cert_size" -gt 0 ] && [ $((cert_offset + cert_size)) = "$file_size" ] &&
    [ $((last_entry + dw_length)) = "$file_size" ] && [ $((dw_length - 8)) = "$der_length" ] &&
    [ $((dw_length % 8)) = 0 ] && [ "$checksum_ok" = 1 ] && return 0
  echo "  size $file_size, table $cert_offset+$cert_size, last entry $last_entry+$dw_length, DER $der_length," \
    "checksum ok: $checksum_ok"
  return 1
}

reencodes() {
  "$python" "$tool" der "$1" "$work/der" &&
    openssl pkcs7 -inform DER -outform DER -in "$work/der" -out "$work/der.again" 2>/dev/null &&
    cmp -s "$work/der" "$work/der.again"
}

# The last OBJECT in the DER is our attribute's type, and its OCTET STRING is
# the DER's last element, ending where the DER ends.
ours_last() {
  "$python" "$tool" der "$1" "$work/der" || return 1
  openssl asn1parse -inform DER -in "$work/der" >"$work/asn1" 2>/dev/null || return 1
  local last size
  last=$(tail -n 1 "$work/asn1")
  size=$(stat -c %s "$work/der")
  grep 'prim: OBJECT' "$work/asn1" | tail -n 1 |
    grep -q ':1\.2\.840\.113556\.1\.8000\.2554\.58960\.43346\.42966\.17047\.41814\.15872852\.7648160$' &&
    [[ $last =~ ^\ *([0-9]+):d=[0-9]+\ +hl=([0-9]+)\ +l=\ *([0-9]+)\ +prim:\ OCTET\ STRING ]] &&
    [ $((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3])) = "$size" ]
}

# make_library_files FOLDER: the files that the library's tests stamp, in a
# new FOLDER: plain bytes, the same with an earlier stamp, an unsigned PE
# file, it signed plainly and time-stamped and nested, and a damaged one
# (needs $stamper, $python and $tool, tests/pe_tool.py).
make_library_files() {
  mkdir "$1" || return 1
  head -c 3000 /dev/urandom >"$1/plain.bin"
  cp "$1/plain.bin" "$1/stamped.bin"
  "$stamper" "$1/stamped.bin" "PROD an earlier stamp"
  "$python" "$tool" make 32 "$1/unsigned.exe"
  sign_as plain "$1/unsigned.exe" "$1/signed.exe"
  sign_as timestamped+nested "$1/unsigned.exe" "$1/timestamped.exe"
  head -c 300 "$1/signed.exe" >"$1/damaged.exe"
}
