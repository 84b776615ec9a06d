# Sourced by the stamper's script tests, after checks.sh: running the stamper
# in a folder and reading back what it stamped, natively or under Wine. Needs
# $stamper, $prodtag and $work (a folder of its own, holding dir/).
#   runner               what the programs run under: set it to wine before
#                        sourcing for the Windows build; natively the
#                        stamper runs under PRODTAG_WRAPPER (valgrind) if set
#   x N [TEXT]           N times TEXT (x by default)
#   stamp ARGS...        runs the stamper in dir: out, err and status
#   quiet                whether that run succeeded and printed nothing
#   warned_once FILE     whether it succeeded with only the warning that a
#                        tag of FILE's was put back at the end of its signature
#   reads FILE TAG       whether prodtag writes TAG as the tag line of FILE
#   stamped_well NAME FILE TAG SIGNATURES   checks what must hold of any
#                        signed file once stamped (needs signatures.sh)
runner=${runner:-}
stamp_runner=${runner:-${PRODTAG_WRAPPER:-}}

x() {
  local i text=
  for ((i = 0; i < $1; i++)); do text+=${2:-x}; done
  printf '%s' "$text"
}
stamp() {
  # shellcheck disable=SC2086
  (cd dir && $stamp_runner "$stamper" "$@") </dev/null >out 2>err
  status=$?
}
quiet() { [ "$status" = 0 ] && [ ! -s out ] && [ ! -s err ]; }
warned_once() {
  local warning="Warning: the earlier tag in '$1' was no longer at the end of its signature (signed again after \
stamping?); it is now. Stamp after the last signing step."
  [ "$status" = 0 ] && [ ! -s out ] && holds <(tr -d '\r' <err) "$warning"$'\n'
}
reads() {
  rm -f "$work/tag.txt"
  $runner "$prodtag" "$1" "$work/tag.txt" </dev/null >/dev/null && holds "$work/tag.txt" "$2"$'\r\n'
}
stamped_well() {
  local name=$1 file=$2 tag=$3 count=$4
  check "$name: osslsigncode verifies, no warning" verifies_cleanly "$file" "$count"
  check "$name: prodtag reads the tag" reads "$file" "$tag"
  check "$name: the file ends in the escaped tag" cmp -s <(tail -c "$(escaped "$tag" | wc -c)" "$file") <(escaped "$tag")
  check "$name: one DER structure ends the file" signature_ends_file "$file"
  check "$name: the DER re-encodes byte for byte" reencodes "$file"
  check "$name: our attribute is last" ours_last "$file"
}
