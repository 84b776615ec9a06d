#!/usr/bin/env bash
# prodtag-stamp on unsigned files, end to end: every refusal leaves the
# folder as it was; stamps read back through prodtag; stamping again
# replaces; a tag appended by hand stays; -o; modes; short files.
#   stamp.sh STAMPER PRODTAG
# PRODTAG_WRAPPER, if set, is put in front of the stamper (valgrind).
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2")
. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/stamping.sh"
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
mkdir dir

body() {  # body NAME SIZE: binary bytes that hold no "PROD"
  head -c "$2" /dev/urandom | tr P p >"$1"
}
snapshot() {  # every name in dir, its kind, mode and bytes
  (cd dir && find . -printf '%y %m %p\n' | sort && find . -type f -print0 | sort -z | xargs -0r sha256sum)
}

# refused WANT ARGS...: status 1, the one error line WANT, nothing on
# standard output, and every file in the folder as it was, none added.
refused() {
  local want=$1 before
  shift
  before=$(snapshot)
  stamp "$@"
  local name="refused: $want: ${*@Q}"
  check "$name: status" [ "$status" = 1 ]
  check "$name: message" holds err "Error: $want"$'\n'
  check "$name: no output" [ ! -s out ]
  check "$name: folder unchanged" [ "$before" = "$(snapshot)" ]
}

body dir/in.bin 300
mkdir dir/sub
: >dir/sub/inside
printf 'MZ' >dir/mz.bin && x 298 >>dir/mz.bin  # "MZ": taken for a PE file
body dir/short.bin 10

# --- usage ---
usage="usage: prodtag-stamp [-o OUTPUT] FILE TAG"
refused "$usage"
refused "$usage" in.bin
# More operands than the form takes, most often a tag quoted as a POSIX
# shell quotes it, in cmd: said as such, with a word on quoting.
too_many="too many arguments (put an argument that holds blanks in double quotes: \"PROD campaign 42\"); $usage"
for args in "in.bin PROD_1 extra" "in.bin 'PROD campaign 42'" "-o out.bin in.bin PROD_1 extra" \
    "--length in.bin PROD extra" "--show in.bin PROD" "--version in.bin" "--expect in.bin PROD extra"; do
  # shellcheck disable=SC2086
  refused "$too_many" $args
done
refused "$usage" -o
refused "$usage" -o out.bin
refused "$usage" -o out.bin in.bin
refused "$usage" -x in.bin "PROD 1"
refused "$usage" -x value in.bin "PROD 1"
refused "$usage" --output out.bin in.bin "PROD 1"
refused "$usage" -o a.bin -o b.bin in.bin "PROD 1"
refused "$usage" -o a.bin in.bin -o b.bin "PROD 1"
refused "$usage" -h -x
stamp --help
check "--help: status 0" [ "$status" = 0 ]
check "--help: the usage on standard output" grep -qF "prodtag-stamp [-o OUTPUT] FILE TAG" out
check "--help: nothing on standard error" [ ! -s err ]
check "--help: the whole text" holds out "$usage
       prodtag-stamp --range FIRST-LAST -o OUTPUT FILE TAG
       prodtag-stamp --tags LIST -o PATTERN FILE
       prodtag-stamp [-o OUTPUT] --remove FILE
       prodtag-stamp --length FILE TAG
       prodtag-stamp --show [--json] FILE
       prodtag-stamp --expect [--json] FILE TAG
       prodtag-stamp --version
Stamps TAG, which begins with PROD, at the end of FILE so that prodtag reads it
back exactly; inside the Authenticode signature of a signed PE file, which
stays valid. FILE is replaced, or the stamped copy goes to OUTPUT (- for
standard output). Stamping again replaces the earlier stamp.

  --range FIRST-LAST  write only those bytes of the stamped copy (positions
                      from 0, both included; FIRST- to its end)
  --length            print the stamped file's size in bytes; write nothing
  --show              print the tag FILE carries and where it sits
  --tags LIST         stamp each tag of LIST, a UTF-8 file of lines NAME, TAB,
                      TAG, into its own copy: PATTERN with {name} its NAME
  --remove            take the stamp out of FILE, giving back the file before
                      it was stamped
  --expect            status 0 when prodtag reads exactly TAG from FILE (in a
                      signed file, last in its signature); else status 1 and
                      a line that says what FILE holds instead
  --json              with --show or --expect: the answer as one JSON object
  --version           print the version

Replacing FILE, the stamped copy is written beside it first. A crash, or on
Linux a kill where the file system cannot make a file without a name (FUSE,
network file systems), can leave it behind as .prodtag-stamp-PID-N in FILE's
folder, perhaps partly written and never used again: remove it once no
prodtag-stamp runs on that folder (by now its PID may be another program's).
"
(cd dir && ${PRODTAG_WRAPPER:-} "$stamper" --help >/dev/full 2>../err)
check "--help on a full device: status 1" [ $? = 1 ]
check "--help on a full device: one error line" holds err $'Error: Cannot write file \'-\'\n'

# --- tag rules ---
for tag in "" "prod 1.0" " PROD 1.0" "PRO" "XPROD"; do
  refused "the tag must begin with PROD" in.bin "$tag"
done
for tag in "PROD 1 PROD 2" "PRODPROD" "PROD x PROD"; do
  refused "the tag holds PROD a second time" in.bin "$tag"
done
for tag in $'PROD \xff' $'PROD \xc3' $'PROD \xe2\x82' $'PROD \xc0\xaf' $'PROD \xed\xa0\x80' \
    $'PROD \xf4\x90\x80\x80' $'PROD \x80'; do
  refused "4invalid UTF-8 sequence" in.bin "$tag"
done
for tag in $'PROD a\rb' $'PROD 1\n' $'PROD \t1' $'PROD \x01' $'PROD \x1a' $'PROD \x1b[0m' $'PROD \x7f'; do
  refused "the tag holds a control character" in.bin "$tag"
done
# The size as the reader counts it: each % twice, € three bytes.
while IFS='|' read -r tag said; do
  refused "the tag is $said; at most 100 fit, as prodtag reads only a file's last 100 bytes" in.bin "$tag"
  refused "the tag is $said; at most 100 fit, as prodtag reads only a file's last 100 bytes" -o - in.bin "$tag"
done <<EOF
PROD$(x 97)|101 bytes long
PROD$(x 49 %)|102 bytes long with each % doubled
PROD$(x 48 %)x|101 bytes long with each % doubled
PROD$(x 33 €)|103 bytes long
EOF

# --- file rules ---
refused "Cannot open file 'absent.bin'" absent.bin "PROD 1"
refused "Cannot open file 'sub'" sub "PROD 1"
mkfifo dir/fifo
refused "Cannot open file 'fifo'" fifo "PROD 1"
rm dir/fifo
refused "Cannot open file 'absent.bin'" -o out.bin absent.bin "PROD 1"
refused "'short.bin' would be shorter than 100 bytes once stamped" short.bin "PROD 1"
refused "Cannot create file 'nowhere/out.bin'" -o nowhere/out.bin in.bin "PROD 1"
refused "Cannot create file 'sub'" -o sub in.bin "PROD 1"
# A name that is not UTF-8, as FILE or as OUTPUT, is refused before any file
# is opened, even where the file is there.
cp dir/in.bin dir/$'caf\xe9.bin'
refused "4invalid UTF-8 sequence" $'caf\xe9.bin' "PROD 1"
refused "4invalid UTF-8 sequence" -o - $'caf\xe9.bin' "PROD 1"
refused "4invalid UTF-8 sequence" -o $'caf\xe9.bin' in.bin "PROD 1"
refused "4invalid UTF-8 sequence" -o $'new\xe9.bin' in.bin "PROD 1"
rm dir/$'caf\xe9.bin'
# A name with a line feed or another control byte keeps its error line one
# line: the byte is shown as \xNN.
body dir/$'x\ny\x01' 300
refused "Cannot open file 'a\\x0ab'" $'a\nb' "PROD 1"
refused "Cannot create file 'no\\x0awhere/out.bin'" -o $'no\nwhere/out.bin' in.bin "PROD 1"
refused "'x\\x0ay\\x01' has no stamp to remove" --remove $'x\ny\x01'
refused "'x\\x0ay\\x01' holds no tag" --expect $'x\ny\x01' "PROD 1"
rm dir/$'x\ny\x01'
if command -v python3 >/dev/null; then
  (cd dir && python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("sock")')
  refused "Cannot create file 'sock'" -o sock in.bin "PROD 1"
  rm dir/sock
else
  skip "a socket as OUTPUT: no python3 (package python3)"
fi
stamp mz.bin "PROD 1"
check "a file beginning with MZ is taken for a PE file: refused" [ "$status" = 1 ]
check "a file beginning with MZ: damaged" grep -q "^Error: Damaged PE file 'mz.bin': " err
if [ "$(id -u)" != 0 ]; then
  cp dir/in.bin dir/locked.bin && chmod 000 dir/locked.bin
  refused "Cannot open file 'locked.bin'" locked.bin "PROD 1"
  chmod 600 dir/locked.bin
fi

# A PE file whose optional header ends with the stamp's marker and a tag, as
# the fuzzer made it: they are the file's own bytes, and the stamp follows
# them. Stamped, it stamps again to the same bytes and shows its tag.
fixture=$(dirname "$(realpath "$0")")/fixtures/unsigned-marker-in-headers.exe
cp "$fixture" dir/headers.exe
stamp --show headers.exe
check "marker inside the PE headers: not a stamp [$(cat out err)]" \
  printed "appended: PROD[[[[XYZABCDEFGHIJKLMNOPQRSTU[[[[VWXY"
stamp headers.exe "PROD 1"
check "marker inside the PE headers: stamped" quiet
kept() { cmp -s -n 152 "$fixture" dir/headers.exe && cmp -s -i 156 -n $(($(stat -c %s "$fixture") - 156)) "$fixture" dir/headers.exe; }
check "marker inside the PE headers: its bytes kept, but for the CheckSum at 152" kept
check "marker inside the PE headers: the stamp follows them" \
  [ "$(stat -c %s dir/headers.exe)" = $(($(stat -c %s "$fixture") + 15 + 6)) ]
cp dir/headers.exe once.exe
stamp headers.exe "PROD 1"
check "marker inside the PE headers: stamped again [$(cat err)]" quiet
check "marker inside the PE headers: stamped again, the same bytes" cmp -s once.exe dir/headers.exe
shows "marker inside the PE headers, stamped" headers.exe "stamp: PROD 1"
rm dir/headers.exe once.exe

# --- round trip: each tag, stamped in place, reads back through prodtag ---
body base.bin 300
cp base.bin dir/one.bin
stamp one.bin PROD
marker_size=$(($(stat -c %s dir/one.bin) - 300 - 4))
tail -c $((marker_size + 4)) dir/one.bin | head -c "$marker_size" >marker.bin
check "the stamp's marker is 1 to 32 bytes" [ "$marker_size" -ge 1 -a "$marker_size" -le 32 ]
check "the stamp's marker holds no PROD" not grep -q PROD marker.bin
echo "stamp marker: $marker_size bytes: $(od -An -c marker.bin | tr -s ' ')"
rm dir/one.bin

tags=(
  "PROD"
  "PROD$(x 96)"
  "PROD$(x 48 %)"
  "PROD 50% off"
  "PROD %d %s %% %"
  "PROD é € 日本"
  "PROD 😀 emoji"
  "PROD$(x 32 €)"
  "PROD$(x 48 é)"
  "PROD prod PRO ROD"
  "PROD \"quoted\" 'single' \\back \$HOME *"
  "PROD trailing blank "
)
for tag in "${tags[@]}"; do
  name="round trip ${tag@Q}"
  cp base.bin dir/in.bin
  stamp in.bin "$tag"
  check "$name: quiet success" quiet
  check "$name: reads back" reads dir/in.bin "$tag"
  check "$name: the file's bytes kept before the stamp" cmp -s -n 300 base.bin dir/in.bin
  size=$(stat -c %s dir/in.bin)
  check_equal "$name: the size is the file, the marker and the escaped tag" \
    $((300 + marker_size + $(escaped "$tag" | wc -c))) "$size"
  check "$name: ends in the marker and the escaped tag" \
    cmp -s <(tail -c $((size - 300)) dir/in.bin) <(cat marker.bin; escaped "$tag")
  check "$name: no other file" [ "$(ls -A dir | sort | tr '\n' ' ')" = "in.bin mz.bin short.bin sub " ]
done

# --- stamping again replaces the stamp ---
cp base.bin dir/in.bin
stamp in.bin "PROD first"
cp dir/in.bin first.bin
for tag in "${tags[@]}" "PROD first"; do
  stamp in.bin "$tag"
  check "restamp ${tag@Q}: quiet" quiet
  check "restamp ${tag@Q}: reads back" reads dir/in.bin "$tag"
  check "restamp ${tag@Q}: replaced, not added" \
    [ "$(stat -c %s dir/in.bin)" = $((300 + marker_size + $(escaped "$tag" | wc -c))) ]
done
check "restamp: back to the first tag, the same bytes" cmp -s first.bin dir/in.bin
stamp in.bin "PROD first"
check "restamp with the same tag: the same bytes" cmp -s first.bin dir/in.bin

# A refused tag leaves a stamped file as it was.
refused "the tag holds PROD a second time" in.bin "PROD a PROD b"
check "refused over a stamp: the stamp kept" cmp -s first.bin dir/in.bin

# The marker in the middle of a file is not a stamp: nothing before the end
# is taken away.
{ cat base.bin marker.bin; printf 'PROD inside'; cat base.bin; } >middle.bin
cp middle.bin dir/in.bin
stamp in.bin "PROD end"
check "a marker inside the file: quiet" quiet
check "a marker inside the file: every byte kept" cmp -s -n "$(stat -c %s middle.bin)" middle.bin dir/in.bin
check "a marker inside the file: reads back" reads dir/in.bin "PROD end"

# --- a tag appended by hand stays, and the stamp follows it ---
for hand in "PROD hand 1.0" $'PROD echoed\n' "PROD 100%"; do
  name="hand-appended ${hand@Q}"
  { cat base.bin; printf '%s' "$hand"; } >hand.bin
  cp hand.bin dir/in.bin
  stamp in.bin "PROD stamped"
  check "$name: quiet" quiet
  check "$name: kept" cmp -s -n "$(stat -c %s hand.bin)" hand.bin dir/in.bin
  check "$name: the stamp is read" reads dir/in.bin "PROD stamped"
  size=$(($(stat -c %s dir/in.bin) - 12 + 10))
  stamp in.bin "PROD again"
  check "$name: stamped again: kept" cmp -s -n "$(stat -c %s hand.bin)" hand.bin dir/in.bin
  check "$name: stamped again: reads back" reads dir/in.bin "PROD again"
  check "$name: stamped again: replaced" [ "$(stat -c %s dir/in.bin)" = "$size" ]
done
# A tag appended by hand after a stamp: that stamp is no longer the file's
# end, so it stays too.
cp first.bin dir/in.bin
printf 'PROD by hand' >>dir/in.bin
cp dir/in.bin after.bin
stamp in.bin "PROD last"
check "a hand tag after a stamp: both kept" cmp -s -n "$(stat -c %s after.bin)" after.bin dir/in.bin
check "a hand tag after a stamp: the new stamp is read" reads dir/in.bin "PROD last"

# --- -o OUTPUT and -o - ---
cp base.bin dir/in.bin
stamp in.bin "PROD 50% off é"
mv dir/in.bin want.bin
cp base.bin dir/in.bin
stamp -o out.bin in.bin "PROD 50% off é"
check "-o: quiet" quiet
check "-o: FILE left alone" cmp -s base.bin dir/in.bin
check "-o: the output is the stamped file" cmp -s want.bin dir/out.bin
x 5000 >dir/out.bin
stamp -o out.bin in.bin "PROD 50% off é"
check "-o over a longer file: replaced whole" cmp -s want.bin dir/out.bin
rm dir/out.bin
stamp -oout.bin in.bin "PROD 50% off é"
check "-oOUTPUT: quiet" quiet
check "-oOUTPUT: the output is the stamped file" cmp -s want.bin dir/out.bin
rm dir/out.bin
stamp -o- in.bin "PROD 50% off é"
check "-o-: status 0, nothing on standard error" [ "$status" = 0 -a ! -s err ]
check "-o-: the stamped bytes on standard output" cmp -s want.bin out
stamp -o - in.bin "PROD 50% off é"
check "-o -: status 0, nothing on standard error" [ "$status" = 0 -a ! -s err ]
check "-o -: the same bytes on standard output" cmp -s want.bin out
check "-o -: FILE left alone" cmp -s base.bin dir/in.bin
(cd dir && "$stamper" -o - in.bin "PROD 50% off é" | cat >../piped.bin)
check "-o - into a pipe: the same bytes" cmp -s want.bin piped.bin
(cd dir && "$stamper" -o - in.bin "PROD 50% off é" >/dev/full 2>../err)
check "-o - on a full disk: status 1" [ $? = 1 ]
check "-o - on a full disk: one error line" [ "$(grep -c '^Error: Cannot write file ' err)" = 1 -a "$(wc -l <err)" = 1 ]
check "-o - on a full disk: FILE left alone" cmp -s base.bin dir/in.bin
# Standard output that is FILE itself, appending or not, or closed (FILE
# itself may then be opened as it).
for redirect in '>>in.bin' '1<>in.bin' '>&-' '<&- >&-'; do
  (cd dir && eval '${PRODTAG_WRAPPER:-} "$stamper" -o - in.bin "PROD 50% off é"' "$redirect" 2>../err)
  check "-o -, standard output $redirect: status 1" [ $? = 1 ]
  check "-o -, standard output $redirect: message" holds err $'Error: Cannot write file \'-\'\n'
  check "-o -, standard output $redirect: FILE left alone" cmp -s base.bin dir/in.bin
done
check "no file left in the folder" [ "$(ls -A dir | sort | tr '\n' ' ')" = "in.bin mz.bin short.bin sub " ]
# The output named as FILE itself, under its own name, a hard link or a
# symbolic link: stamped whole, never cut. The new file takes the name's
# place: FILE's own name or the file a symbolic link names is FILE stamped;
# a hard link becomes the stamped file, and FILE stays as it was.
ln -s in.bin dir/soft.bin
for row in "in.bin want" "hard.bin base" "soft.bin want"; do
  read -r output file <<<"$row"
  cp base.bin dir/in.bin
  rm -f dir/hard.bin && ln dir/in.bin dir/hard.bin
  stamp -o "$output" in.bin "PROD 50% off é"
  check "-o $output, FILE itself: quiet" quiet
  check "-o $output, FILE itself: the output stamped whole" cmp -s want.bin "dir/$output"
  check "-o $output, FILE itself: FILE is the $file file" cmp -s "$file.bin" dir/in.bin
done
check "-o soft.bin, FILE itself: still a link" [ -L dir/soft.bin ]
rm dir/hard.bin
# A symbolic link as FILE: the file it names is stamped, the link stays.
cp base.bin dir/in.bin
stamp soft.bin "PROD 50% off é"
check "a symbolic link as FILE: quiet" quiet
check "a symbolic link as FILE: still a link" [ -L dir/soft.bin ]
check "a symbolic link as FILE: its file stamped" cmp -s want.bin dir/in.bin
rm dir/soft.bin
# A lone - is an operand: FILE named - in the folder.
cp base.bin dir/-
stamp - "PROD 50% off é"
check "FILE named -: quiet" quiet
check "FILE named -: stamped" cmp -s want.bin dir/-
stamp -o - -- - "PROD 50% off é"
check "FILE named -, -o -: the same bytes on standard output" cmp -s want.bin out
rm dir/-
# Closed standard streams: FILE and the new file may be opened as them, and
# nothing is written through them.
for redirect in '<&-' '>&-' '<&- >&-'; do
  cp base.bin dir/in.bin
  (cd dir && eval '${PRODTAG_WRAPPER:-} "$stamper" in.bin "PROD 50% off é"' "$redirect" 2>../err)
  check "standard streams $redirect: status 0" [ $? = 0 ]
  check "standard streams $redirect: nothing on standard error" [ ! -s err ]
  check "standard streams $redirect: stamped" cmp -s want.bin dir/in.bin
done

# Two runs stamping one file at once: it ends as the one or the other, whole
# (a run that finds the file replaced under it may refuse; one that looks in
# the midst of the other's exchange sees FILE changed).
(cd dir && "$stamper" -o ../one.bin in.bin "PROD one" && "$stamper" -o ../two.bin in.bin "PROD the second, longer")
torn=0
for i in $(seq 50); do
  (cd dir && { "$stamper" in.bin "PROD one" & "$stamper" in.bin "PROD the second, longer" & wait; }) 2>>err.both
  cmp -s one.bin dir/in.bin || cmp -s two.bin dir/in.bin || torn=$((torn + 1))
  cp base.bin dir/in.bin
done
check "two runs at once: never a mix ($torn)" [ "$torn" = 0 ]
check "two runs at once: a refusal is one whole line" not grep -qv \
  -e "^Error: Cannot replace file 'in.bin'$" -e "^Error: 'in.bin' was written while it was being stamped$" err.both
echo "two runs at once: $(wc -l <err.both) of 100 refused"
check "two runs at once: no other file" [ "$(ls -A dir | sort | tr '\n' ' ')" = "in.bin mz.bin short.bin sub " ]

# --- permissions kept on replace, whatever the umask ---
for mode in 755 600 644 444; do
  cp base.bin dir/in.bin
  chmod "$mode" dir/in.bin
  (umask 077 && cd dir && "$stamper" in.bin "PROD mode") >out 2>err
  status=$?
  check "mode $mode: quiet" quiet
  check_equal "mode $mode: kept" "$mode" "$(stat -c %a dir/in.bin)"
  check "mode $mode: stamped" reads dir/in.bin "PROD mode"
done
chmod 644 dir/in.bin
if [ "$(id -u)" = 0 ]; then
  cp base.bin dir/in.bin
  chown 65534:65534 dir/in.bin && chmod 4750 dir/in.bin
  stamp in.bin "PROD owner"
  check "owner and set-user-ID bit kept [$(stat -c '%u:%g %a' dir/in.bin)]" \
    [ "$(stat -c '%u:%g %a' dir/in.bin)" = "65534:65534 4750" ]
  chown 0:0 dir/in.bin && chmod 644 dir/in.bin
fi

# --- flags for servers: --length, --range, --show, --version ---
# A command line that is not one of the forms: the usage line.
for args in "--rangex 0-1 -o - in.bin PROD" \
    "--length in.bin" "--length -o - in.bin PROD" "--length --range 0-1 in.bin PROD" \
    "--show" "--show -o - in.bin" "--show --length in.bin" "--version -o -" "--version --version" \
    "--expect in.bin" "--expect -o - in.bin PROD" "--expect --show in.bin PROD" \
    "--expect --range 0-1 in.bin PROD" "--json in.bin PROD" "--json -o - in.bin PROD" "--length --json in.bin PROD" \
    "--version --json" "--show --json --json in.bin"; do
  # shellcheck disable=SC2086
  refused "$usage" $args
done
# A range that is missing, not FIRST-LAST or FIRST- in decimal, one with LAST
# before FIRST, a second one, or one without -o: the usage line of the
# --range form.
range_usage="usage: prodtag-stamp --range FIRST-LAST -o OUTPUT FILE TAG"
for args in "--range 0-9 in.bin PROD" "--range" "-o - --range" "--range 5 -o - in.bin PROD" \
    "--range -5 -o - in.bin PROD" "--range a-b -o - in.bin PROD" "--range 5-2 -o - in.bin PROD" \
    "--range 1-2-3 -o - in.bin PROD" "--range +1-2 -o - in.bin PROD" "--range= -o - in.bin PROD" \
    "--range=5 -o - in.bin PROD" "--range 0x1-2 -o - in.bin PROD" "--range 0-1 --range 0-1 -o - in.bin PROD" \
    "-o - --range 99999999999999999999-1 in.bin PROD"; do
  # shellcheck disable=SC2086
  refused "$range_usage" $args
done
refused "$range_usage" --range " 1-2" -o - in.bin PROD
stamp --version
check "--version: prodtag-stamp and the version [$(cat out)]" \
  [ "$status" = 0 -a ! -s err ] && grep -qxE 'prodtag-stamp [0-9]+\.[0-9]+\.[0-9]+' out
# Each refusal of the stamp, and nothing written, with --length and --range too.
for args in "--length" "--range 0- -o -" "--range 0-9 -o part.out"; do
  # shellcheck disable=SC2086
  refused "the tag holds PROD a second time" $args in.bin "PROD 1 PROD 2"
  # shellcheck disable=SC2086
  refused "'short.bin' would be shorter than 100 bytes once stamped" $args short.bin "PROD 1"
  # shellcheck disable=SC2086
  refused "Cannot open file 'absent.bin'" $args absent.bin "PROD 1"
done
cp base.bin dir/in.bin
flags_match "a file" in.bin "PROD 50% off é" 300
cp first.bin dir/in.bin
flags_match "a stamped file" in.bin "PROD 50% off é, longer than the first" 300
cp hand.bin dir/in.bin
flags_match "a hand tag" in.bin "PROD 50% off é" "$(stat -c %s hand.bin)"
check "--length and --range: FILE left alone" cmp -s hand.bin dir/in.bin
# --show: what prodtag would read, and where it sits.
cp base.bin dir/in.bin
shows "nothing" in.bin "none" plain
cp first.bin dir/in.bin
shows "a stamp" in.bin "stamp: PROD first" plain
(cd dir && "$stamper" in.bin "PROD 50% off é € 日本")
shows "a stamp with %" in.bin "stamp: PROD 50% off é € 日本"
{ cat base.bin; printf 'PROD by hand\r\n'; } >dir/in.bin
shows "a tag by hand" in.bin 'appended: PROD by hand\x0d\x0a'
cp after.bin dir/in.bin
shows "a tag by hand after a stamp" in.bin "appended: PROD by hand"
{ cat base.bin; printf 'PROD 100%%'; } >dir/in.bin
shows "a tag by hand that prodtag cannot render" in.bin "appended: PROD 100%"
refused "'in.bin' holds a tag that prodtag fails on (std.format invalid specifier): PROD 100%" \
  --expect in.bin "PROD 100%"
{ cat base.bin; printf 'PROD caf\xe9 \x01'; } >dir/in.bin
shows "a tag by hand that is not UTF-8, with a control character" in.bin $'appended: PROD caf\xe9 \\x01'
stamp --show --json in.bin
check "a tag by hand that is not UTF-8: in JSON, each such byte as a lone surrogate [$(cat out)]" \
  holds out '{"file":"in.bin","kind":"plain","tag":"PROD caf\udce9 \u0001","where":"appended","last":true,"error":"4invalid UTF-8 sequence"}'$'\n'
# --expect: nothing when FILE holds the tag; else status 1 and what it holds.
cp first.bin dir/in.bin
stamp --expect in.bin "PROD first"
check "--expect, the tag: status 0, nothing printed" quiet
stamp --expect --json in.bin "PROD first"
check "--expect --json, the tag [$(cat out)]" holds out \
  '{"file":"in.bin","kind":"plain","tag":"PROD first","where":"stamp","last":true,"error":null,"expected":"PROD first","matches":true}'$'\n'
refused "'in.bin' holds another tag: PROD first" --expect in.bin "PROD firs"
refused "'in.bin' holds another tag: PROD first" --expect in.bin "PROD first "
cp base.bin dir/in.bin
refused "'in.bin' holds no tag" --expect in.bin "PROD first"
stamp --expect --json in.bin "PROD first"
check "--expect --json, no tag: status 1, the object and the error line [$(cat out err)]" \
  [ "$status" = 1 -a "$(tr -d '\r' <err)" = "Error: 'in.bin' holds no tag" -a "$(cat out)" = \
  '{"file":"in.bin","kind":"plain","tag":null,"where":"none","last":false,"error":null,"expected":"PROD first","matches":false}' ]
refused "Cannot open file 'absent.bin'" --expect absent.bin "PROD 1"
refused "Cannot open file 'absent.bin'" --show --json absent.bin
refused "Cannot open file 'absent.bin'" --show absent.bin
refused "Cannot open file 'sub'" --show sub
stamp --show mz.bin
check "--show, a damaged PE file: refused as a stamp is" grep -q "^Error: Damaged PE file 'mz.bin': " err
rm -f dir/in.bin

# --- files shorter than the window ---
# Once stamped the file must hold the 100 bytes that prodtag reads.
for tag in "PROD" "PROD 50% off" "PROD$(x 96)"; do
  length=$(escaped "$tag" | wc -c)
  fits=$((100 - marker_size - length))
  [ "$fits" -lt 0 ] && fits=0
  body dir/small.bin "$fits"
  cp dir/small.bin small.orig
  stamp small.bin "$tag"
  check "a $fits-byte file, ${tag@Q}: stamped" quiet
  check "a $fits-byte file, ${tag@Q}: reads back" reads dir/small.bin "$tag"
  if [ "$fits" -gt 0 ]; then
    body dir/small.bin $((fits - 1))
    refused "'small.bin' would be shorter than 100 bytes once stamped" small.bin "$tag"
  fi
done
# A stamp replaced by a shorter one would leave the file too short.
body dir/small.bin $((100 - marker_size - 10))
stamp small.bin "PROD 12345"
refused "'small.bin' would be shorter than 100 bytes once stamped" small.bin "PROD"

summary
