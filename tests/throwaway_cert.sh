# Sourced: make_certificate FOLDER makes a throwaway code-signing certificate
# there, cert.pem and cert.p12 (password in cert.pass), and points
# PRODTAG_SIGN_PKCS12 and PRODTAG_SIGN_PASSWORD at it.
make_certificate() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj "/CN=prodtag test signer" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || return 1
  openssl rand -hex 12 >"$dir/cert.pass"
  openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/cert.p12" \
    -passout "file:$dir/cert.pass" || return 1
  export PRODTAG_SIGN_PKCS12=$dir/cert.p12 PRODTAG_SIGN_PASSWORD
  PRODTAG_SIGN_PASSWORD=$(cat "$dir/cert.pass")
}
