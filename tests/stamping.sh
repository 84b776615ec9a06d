# Sourced by the stamper's script tests, after checks.sh: running the stamper
# in a folder and reading back what it stamped, natively or under Wine. Needs
# $stamper, $prodtag and $work (a folder of its own, holding dir/).
#   runner               what the programs run under: set it to wine before
#                        sourcing for the Windows build; natively the
#                        stamper runs under PRODTAG_WRAPPER (valgrind) if set
#   stamp ARGS...        runs the stamper in dir: out, err and status
#   quiet                whether that run succeeded and printed nothing
#   warned_once FILE     whether it succeeded with only the warning that a
#                        tag of FILE's was put back at the end of its signature
#   stamped_well NAME FILE TAG SIGNATURES   checks what must hold of any
#                        signed file once stamped (needs signatures.sh)
#   flags_match NAME FILE TAG [POSITION...]   --length and --range against
#                        the whole stamp
#   shows NAME FILE LINE whether --show FILE prints LINE
runner=${runner:-}
stamp_runner=${runner:-${PRODTAG_WRAPPER:-}}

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
stamped_well() {
  local name=$1 file=$2 tag=$3 count=$4
  check "$name: osslsigncode verifies, no warning" verifies_cleanly "$file" "$count"
  check "$name: prodtag reads the tag" reads "$file" "$tag"
  check "$name: the file ends in the escaped tag" cmp -s <(tail -c "$(escaped "$tag" | wc -c)" "$file") <(escaped "$tag")
  check "$name: one DER structure ends the file" signature_ends_file "$file"
  check "$name: the DER re-encodes byte for byte" reencodes "$file"
  check "$name: our attribute is last" ours_last "$file"
}

# flags_match NAME FILE TAG [POSITION...]: for dir/FILE and TAG, --length is
# the size of the whole stamp, and each --range form, to standard output and
# to a file, gives that slice of it: the first byte, the last, FIRST- forms,
# the whole, a LAST past the end, and slices across each POSITION (a patched
# field, the start of the new end); a FIRST past the end is refused with its
# message and nothing written.
flags_match() {
  local name=$1 file=$2 tag=$3 size range first last position
  shift 3
  stamp -o - "$file" "$tag"
  cp out "$work/whole.out"
  size=$(stat -c %s "$work/whole.out")
  stamp --length "$file" "$tag"
  check "$name: --length is the stamped size, $size" printed "$size"
  local ranges=("0-0" "$((size - 1))-$((size - 1))" "$((size - 1))-" "0-$((size - 1))" "0-" "7-" "1-$((size - 2))"
    "$((size - 10))-$((size + 1000))" "$((size - 100))-99999999999999999999999")
  for position in "$@"; do ranges+=("$((position - 3))-$((position + 5))" "$((position + 1))-" "0-$position"); done
  begin_case "$name: every --range is the slice of the whole stamp"
  for range in "${ranges[@]}"; do
    first=${range%-*} last=${range#*-}
    [ -z "$last" ] || [ ${#last} -gt 18 ] || [ "$last" -ge "$size" ] && last=$((size - 1))
    stamp --range "$range" -o - "$file" "$tag"
    [ "$status" = 0 ] && [ ! -s err ] || case_failed "$range: status $status $(cat err)"
    cmp -s out <(tail -c +$((first + 1)) "$work/whole.out" | head -c $((last - first + 1))) ||
      case_failed "$range: not the slice"
  done
  first=$((size - 100))
  stamp -o part.out --range="$first-" "$file" "$tag"
  cmp -s dir/part.out <(tail -c +$((first + 1)) "$work/whole.out") || case_failed "-o FILE: not the slice"
  rm -f dir/part.out
  end_case
  for range in "$size-" "$size-$((size + 5))" "99999999999999999999999-"; do
    for output in - part.out; do
      stamp --range "$range" -o "$output" "$file" "$tag"
      check "$name: --range $range -o $output: refused [$(cat err)]" \
        refused_with "Error: the range is outside the stamped file ($size bytes)"
      check "$name: --range $range -o $output: nothing written" nothing_written
    done
  done
}
refused_with() { [ "$status" = 1 ] && holds err "$1"$'\n'; }
nothing_written() { [ ! -s out ] && [ ! -e dir/part.out ]; }
printed() { [ "$status" = 0 ] && [ ! -s err ] && holds out "$1"$'\n'; }
# shows NAME FILE LINE: --show FILE prints LINE, status 0.
shows() {
  stamp --show "$2"
  check "$1: --show [$(cat out err)]" printed "$3"
}
