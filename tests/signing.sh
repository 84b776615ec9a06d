#!/usr/bin/env bash
# The Windows program signed with Authenticode by scripts/sign, with a
# throwaway certificate: osslsigncode verifies the signature, and the signed
# program passes the end-to-end suite under Wine.
#   signing.sh PROGRAM.exe SPAWN.exe PLAIN.exe
set -u
tests=$(dirname "$(realpath "$0")")
program=$(realpath "$1") spawn=$(realpath "$2") plain=$(realpath "$3")
. "$tests/checks.sh"
need osslsigncode "no osslsigncode (package osslsigncode)"
need openssl "no openssl (package openssl)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$tests/throwaway_cert.sh"
make_certificate "$work" || { echo "FAIL: no certificate"; exit 1; }

cp "$program" "$work/prodtag.exe"
"$tests/../scripts/sign" "$work/prodtag.exe" || { echo "FAIL: scripts/sign"; exit 1; }
cmp -s "$program" "$work/prodtag.exe" && { echo "FAIL: nothing was signed"; exit 1; }
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/prodtag.exe" >"$work/verify" 2>&1 ||
  { cat "$work/verify"; echo "FAIL: the signature does not verify"; exit 1; }
echo "signature verified"
bash "$tests/e2e.sh" windows "$work/prodtag.exe" "$spawn" "$plain"
