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
#   shows NAME FILE LINE [KIND]   whether --show FILE prints LINE, --show
#                        --json the same as an object (of KIND, if given),
#                        and --expect agrees with both
runner=${runner:-}
# The stamper's printed lines end as its error lines do: CR LF on Windows.
line_end=$'\n'
[ "$runner" = wine ] && line_end=$'\r\n'
show_json=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/show_json.py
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
printed() { [ "$status" = 0 ] && [ ! -s err ] && holds out "$1$line_end"; }
# shows NAME FILE LINE [KIND]: --show FILE prints LINE, status 0. Read back by
# python3's json, --show --json says the same; --expect, with the tag it
# shows and with another, has status 0 exactly when FILE holds that tag
# where it belongs, and its JSON, its status and its line agree.
shows() {
  local name=$1 file=$2 tag expected json_status
  stamp --show "$file"
  check "$name: --show [$(cat out err)]" printed "$3"
  command -v python3 >/dev/null || { skip "$name: --json (no python3)"; return; }
  cp out "$work/show.line"
  stamp --show --json "$file"
  check "$name: --show --json, read back [$(cat out err)]" json_agrees show out "$work/show.line"
  [ -z "${4:-}" ] || check "$name: --show --json: a file of kind $4 [$(cat out)]" grep -qF "\"kind\":\"$4\"" out
  tag=$(python3 "$show_json" tag out)
  for expected in "$tag" "PROD another"; do
    stamp --expect --json "$file" "$expected"
    json_status=$status
    check "$name: --expect --json ${expected@Q}, read back [$(cat out err)]" \
      json_agrees expect out "$expected" "$status"
    stamp --expect "$file" "$expected"
    check "$name: --expect ${expected@Q}: status $json_status as with --json, its line [$(cat out err)]" \
      expect_answered "$json_status" "$file"
  done
}
json_agrees() { python3 "$show_json" "$@" >"$work/json.why" 2>&1 || { sed 's/^/  /' "$work/json.why"; false; }; }
# Nothing printed when FILE holds the tag; else one error line that says
# what it holds.
expect_answered() {
  [ "$status" = "$1" ] && [ ! -s out ] || return 1
  [ "$1" = 0 ] && [ ! -s err ] && return 0
  [ "$(wc -l <err)" = 1 ] && grep -q "^Error: '$2' holds " err
}
