#!/usr/bin/env bash
# prodtag-stamp --tags and --remove, natively or under Wine. A UTF-8 list
# with a BOM, CR LF line ends, blank lines and names and tags beyond ASCII
# gives, for an unsigned file, an unsigned PE file and signed ones, one
# output per line that is byte for byte what -o writes for that tag; a table
# of refused lists, names and patterns gives its exact message and writes
# nothing. --remove gives back the signed file's bytes for PE32 and PE32+
# signed by osslsigncode four ways (plain, time-stamped, nested, both), in
# place and to -o, after one stamp or two, and of a table of two entries,
# and an unsigned file's original bytes; a tag that a later signature moved
# is taken out with the signatures still verifying; a file without a stamp, or whose bytes under
# the stamp end with another, is refused with nothing written; in place
# FILE's mode stays, and -o - writes the bytes to standard output. An
# output that is FILE, by its name or a hard link, is refused.
#   stamp_lists.sh posix|windows STAMPER PRODTAG
set -u
system=$1 stamper=$(realpath "$2") prodtag=$(realpath "$3")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/signatures.sh"
need_signing_tools
export LC_ALL=C.UTF-8
if [ "$system" = windows ]; then
  export WINEDEBUG=${WINEDEBUG:--all}
  runner=wine
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$tests/stamping.sh"
make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir dir

# The error line alone, status 1, nothing on standard output.
refused_with() { [ "$status" = 1 ] && [ ! -s out ] && holds <(tr -d '\r' <err) "Error: $1"$'\n'; }
# Every file under dir with its size, time and mode: what "nothing written" compares.
field() { "$python" "$tool" info "$1" | sed -n "s/^$2=//p"; }
listing() { (cd dir && find . -printf '%p %s %T@ %m\n' | sort); }

# --- the files: unsigned data, an unsigned PE file with a CheckSum that holds, signed ones ---
"$python" "$tool" make 32 unsigned32.exe
"$python" "$tool" make 64 unsigned64.exe
head -c 3000 /dev/urandom >data.bin
for bits in 32 64; do
  for how in plain timestamped nested timestamped+nested; do
    sign_as "$how" "unsigned$bits.exe" "signed$bits-$how.exe" || check "PE$bits $how: signed" false
  done
done
osslsigncode remove-signature -in signed32-plain.exe -out checksummed.exe >/dev/null

# --- a list: BOM, CR LF, blank lines, names and tags beyond ASCII, no line end last ---
names=("café" "日本" "Ab-1_x.y+z" "Ёлка" "last")
tags=("PROD café" "PROD 日本 50% off" "PROD$(x 96)" "PROD Ёлка" "PROD last")
{
  printf '\xef\xbb\xbf%s\t%s\r\n\r\n\n' "${names[0]}" "${tags[0]}"
  printf '%s\t%s\r\n' "${names[1]}" "${tags[1]}"
  printf '%s\t%s\n' "${names[2]}" "${tags[2]}" "${names[3]}" "${tags[3]}"
  printf '%s\t%s' "${names[4]}" "${tags[4]}"
} >dir/list.txt

for file in data.bin checksummed.exe signed32-plain.exe signed64-timestamped+nested.exe; do
  rm -rf dir/out dir/single
  mkdir dir/out dir/single
  cp "$file" dir/in.exe
  stamp --tags list.txt -o "out/setup-{name}.exe" in.exe
  check "--tags $file: quiet" quiet
  check "--tags $file: FILE unchanged" cmp -s dir/in.exe "$file"
  check_equal "--tags $file: one output per line" "$(printf 'setup-%s.exe\n' "${names[@]}" | sort)" \
    "$(ls dir/out | sort)"
  for i in "${!names[@]}"; do
    name=${names[i]} tag=${tags[i]}
    stamp -o "single/$name.exe" in.exe "$tag"
    check "--tags $file $name: what -o writes" cmp -s "dir/out/setup-$name.exe" "dir/single/$name.exe"
    check "--tags $file $name: prodtag reads the tag" reads "dir/out/setup-$name.exe" "$tag"
    case $file in
      signed*) check "--tags $file $name: verifies" verifies_cleanly "dir/out/setup-$name.exe" "$(signatures_of "${file%.exe}")" ;;
    esac
  done
done
rm -rf dir/out dir/single

# --- a FILE whose tag a later signature moved: one warning, each output's tag at the end ---
cp signed32-plain.exe dir/first.exe
stamp first.exe "PROD old"
sign_again nest dir/first.exe dir/in.exe
printf 'a\tPROD a\nb\tPROD b\n' >dir/list.txt
stamp --tags list.txt -o '{name}.exe' in.exe
check_equal "--tags, a moved tag: status" 0 "$status"
check "--tags, a moved tag: one warning" holds <(tr -d '\r' <err) "Warning: the earlier tag in 'in.exe' was no longer at \
the end of its signature (signed again after stamping?); the outputs have it at the end. Stamp after the last signing \
step."$'\n'
for name in a b; do
  check "--tags, a moved tag: $name verifies" verifies_cleanly "dir/$name.exe" 2
  check "--tags, a moved tag: $name read" reads "dir/$name.exe" "PROD $name"
done
rm -f dir/*

# --- an output that leads to FILE by another name (a hard link) is FILE too ---
cp signed32-plain.exe dir/in.exe
ln dir/in.exe dir/link.exe
printf 'link.exe\tPROD x\n' >dir/list.txt
before=$(listing)
stamp --tags list.txt -o '{name}' in.exe
check "--tags refused: a hard link of FILE" refused_with "'list.txt' line 1 (link.exe): 'link.exe' is FILE itself"
check_equal "--tags refused: a hard link of FILE: nothing written" "$before" "$(listing)"
stamp -o in.exe in.exe "PROD itself"
check "-o FILE FILE: quiet" quiet
check "-o FILE FILE: stamped in place" reads dir/in.exe "PROD itself"
rm -f dir/*

# --- two outputs that lead to one file (a symbolic link, followed on Linux): refused ---
if [ "$system" = posix ]; then
  cp signed32-plain.exe dir/in.exe
  : >dir/a.exe
  ln -s a.exe dir/b.exe
  printf 'a\tPROD a\nb\tPROD b\n' >dir/list.txt
  before=$(listing)
  stamp --tags list.txt -o '{name}.exe' in.exe
  check "--tags refused: a link to an earlier output" refused_with "'list.txt' line 2 (b): 'b.exe' leads to the output of line 1"
  check_equal "--tags refused: a link to an earlier output: nothing written" "$before" "$(listing)"
  # A hard link is replaced by its own name: each output has its own tag.
  rm dir/b.exe && ln dir/a.exe dir/b.exe
  stamp --tags list.txt -o '{name}.exe' in.exe
  check "--tags, a hard link of an earlier output: quiet" quiet
  for name in a b; do check "--tags, a hard link of an earlier output: $name read" reads "dir/$name.exe" "PROD $name"; done
  rm -f dir/*
fi

# --- refused: the exact message, nothing written ---
cp signed32-plain.exe dir/in.exe
mkdir dir/sub
long=$(x 101)
# LIST bytes (printf format) | PATTERN | message
refusals=(
  'a/b\tPROD x|{name}.exe|line 1 (a/b): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  'a\\b\tPROD x|{name}.exe|line 1 (a\b): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  'a:b\tPROD x|{name}.exe|line 1 (a:b): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  'a b\tPROD x|{name}.exe|line 1 (a b): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  'a*b\tPROD x|{name}.exe|line 1 (a*b): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  'a\x01b\tPROD x|{name}.exe|line 1 (a\x01b): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  $'a\xc2\x85''\tPROD x|{name}.exe|line 1 ('$'a\xc2\x85''): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  $'a\xe2\x80\xae''\tPROD x|{name}.exe|line 1 ('$'a\xe2\x80\xae''): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  $'a\xef\xbb\xbf''\tPROD x|{name}.exe|line 1 ('$'a\xef\xbb\xbf''): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  $'a\xe2\x80\x8b''\tPROD x|{name}.exe|line 1 ('$'a\xe2\x80\x8b''): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  $'a\xc2\xa0''\tPROD x|{name}.exe|line 1 ('$'a\xc2\xa0''): the name may hold only letters, digits, - _ . + and visible characters beyond ASCII'
  '..\tPROD x|{name}.exe|line 1 (..): the name may not begin or end with a dot, nor hold two together'
  'a..b\tPROD x|{name}.exe|line 1 (a..b): the name may not begin or end with a dot, nor hold two together'
  '.hidden\tPROD x|{name}.exe|line 1 (.hidden): the name may not begin or end with a dot, nor hold two together'
  'end.\tPROD x|{name}.exe|line 1 (end.): the name may not begin or end with a dot, nor hold two together'
  'CON\tPROD x|{name}.exe|line 1 (CON): the name is one that Windows keeps for a device'
  'nul.txt\tPROD x|{name}|line 1 (nul.txt): the name is one that Windows keeps for a device'
  'com1\tPROD x|{name}.exe|line 1 (com1): the name is one that Windows keeps for a device'
  $'LPT\xc2\xb9''\tPROD x|{name}.exe|line 1 ('$'LPT\xc2\xb9''): the name is one that Windows keeps for a device'
  '\tPROD x|{name}.exe|line 1: the name is empty'
  "$long"'\tPROD x|{name}.exe|line 1 ('"$long"'): the name is longer than 100 bytes'
  'a\xff\tPROD x|{name}.exe|line 1: the name is not UTF-8'
  'good\tPROD\nno tab here|{name}.exe|line 2: no TAB between NAME and TAG'
  'a\tPROD\nA\tPROD 2|{name}.exe|line 2 (A): the name is that of line 1'
  'é\tPROD\n\nÉ\tPROD 2|{name}.exe|line 3 (É): the name is that of line 1'
  'ёлка\tPROD\nЁЛКА\tPROD 2|{name}.exe|line 2 (ЁЛКА): the name is that of line 1'
  'a\tPROD\nb\tPRO|{name}.exe|line 2 (b): the tag must begin with PROD'
  'a\tPROD\r\nb\tPROD x\ry|{name}.exe|line 2 (b): the tag holds a control character'
  'a\tPROD\nb\tPROD\tx|{name}.exe|line 2 (b): the tag holds a control character'
  'in.exe\tPROD|{name}|line 1 (in.exe): '"'in.exe'"' is FILE itself'
  'list.txt\tPROD|{name}|line 1 (list.txt): '"'list.txt'"' is LIST itself'
  'sub\tPROD|{name}|line 1 (sub): Cannot create file '"'sub'"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r bytes pattern message <<<"$row"
  # shellcheck disable=SC2059
  printf "$bytes" >dir/list.txt
  [[ $message == line* ]] && message="'list.txt' $message"
  before=$(listing)
  stamp --tags list.txt -o "$pattern" in.exe
  check "--tags refused: ${bytes@Q}" refused_with "$message"
  check_equal "--tags refused: ${bytes@Q}: nothing written" "$before" "$(listing)"
done
for list in '' '\r\n\n' '\xef\xbb\xbf'; do
  # shellcheck disable=SC2059
  printf "$list" >dir/list.txt
  stamp --tags list.txt -o '{name}.exe' in.exe
  check "--tags refused: ${list@Q}: no tag" refused_with "'list.txt' lists no tag"
done
for ((i = 0; i <= 10000; i++)); do printf 'n%d\tPROD\n' "$i"; done >dir/list.txt
stamp --tags list.txt -o '{name}.exe' in.exe
check "--tags refused: 10,001 lines" refused_with "'list.txt' has more than 10000 lines"
printf 'a\tPROD\n' >dir/list.txt
stamp --tags list.txt -o 'out.exe' in.exe
check "--tags refused: a pattern without {name}" refused_with "the output pattern 'out.exe' holds no {name}"
for args in "--tags list.txt in.exe" "--tags list.txt --range 0-1 -o {name} in.exe" \
  "--tags list.txt --show -o {name} in.exe" "--remove --range 0-1 -o x in.exe" "--tags"; do
  # shellcheck disable=SC2086
  stamp $args
  check "usage: $args" refused_with "usage: prodtag-stamp [-o OUTPUT] FILE TAG"
done
for args in "--tags list.txt -o {name} in.exe PROD" "--remove in.exe PROD"; do
  # shellcheck disable=SC2086
  stamp $args
  check "too many: $args" refused_with "too many arguments (put an argument that holds blanks in double quotes: \"PROD campaign 42\"); usage: prodtag-stamp [-o OUTPUT] FILE TAG"
done
rm -rf dir/*

# --- --remove: the signed file's bytes back, after one stamp or two ---
for bits in 32 64; do
  for how in plain timestamped nested timestamped+nested; do
    signed=signed$bits-$how.exe name="--remove PE$bits $how"
    cp "$signed" dir/in.exe
    stamp in.exe "PROD é"
    stamp in.exe "PROD$(x 45 %)"
    stamp -o out.exe --remove in.exe
    check "$name: quiet" quiet
    check "$name: the signed file's bytes" cmp -s dir/out.exe "$signed"
    check "$name: verifies" verifies_cleanly dir/out.exe "$(signatures_of "$how")"
    shows "$name" out.exe none
    stamp --remove in.exe
    check "$name, in place: the signed file's bytes" cmp -s dir/in.exe "$signed"
    rm -f dir/*
  done
done

# --- --remove: a table of two entries, the tag in the last: the bytes back ---
"$python" "$tool" der signed32-plain.exe plain.der
"$python" "$tool" der signed32-timestamped.exe timestamped.der
cp unsigned32.exe two.exe
"$python" "$tool" table two.exe plain.der timestamped.der
# The last entry's length counting its padding, as osslsigncode writes it.
"$python" "$tool" set two.exe dw_length $((($(field two.exe der_length) + 15) / 8 * 8))
"$python" "$tool" sum two.exe
cp two.exe dir/in.exe
stamp in.exe "PROD two"
check "--remove, two entries: stamped" reads dir/in.exe "PROD two"
stamp --remove in.exe
check "--remove, two entries: the bytes back" cmp -s dir/in.exe two.exe
rm -f dir/*

# --- --remove: an unsigned file's bytes back; its CheckSum too ---
for file in data.bin checksummed.exe unsigned64.exe; do
  cp "$file" dir/in.exe
  stamp in.exe "PROD 日本"
  stamp --remove in.exe
  check "--remove $file: quiet" quiet
  check "--remove $file: the original bytes" cmp -s dir/in.exe "$file"
done
rm -f dir/*

# --- a tag that a later signature moved: taken out, both signatures verify ---
cp signed32-timestamped.exe dir/in.exe
stamp in.exe "PROD moved"
sign_again nest dir/in.exe dir/nested.exe
stamp -o out.exe --remove nested.exe
check "--remove a moved tag: quiet" quiet
check "--remove a moved tag: verifies" verifies_cleanly dir/out.exe 2
shows "--remove a moved tag" out.exe none
rm -f dir/*

# --- an entry whose length leaves out its padding: verifies; only that field and the CheckSum differ ---
cp signed32-plain.exe unpadded.exe
"$python" "$tool" set unpadded.exe dw_length $(($(field unpadded.exe der_length) + 8))
"$python" "$tool" sum unpadded.exe
cp unpadded.exe dir/in.exe
stamp in.exe "PROD x"
stamp --remove in.exe
check "--remove an unpadded entry: verifies" verifies_cleanly dir/in.exe 1
checksum_at=$((0x40 + 4 + 20 + 64)) entry_at=$(field unpadded.exe last_entry)
begin_case "--remove an unpadded entry: only the entry's length and the CheckSum differ"
for at in $(cmp -l dir/in.exe unpadded.exe | awk '{print $1 - 1}'); do
  [ "$at" -ge "$checksum_at" ] && [ "$at" -lt $((checksum_at + 4)) ] && continue
  [ "$at" -ge "$entry_at" ] && [ "$at" -lt $((entry_at + 4)) ] && continue
  case_failed "byte $at differs"
done
end_case
rm -f dir/*

# --- no stamp: refused, nothing written ---
for file in signed64-nested.exe data.bin unsigned32.exe; do
  cp "$file" dir/in.exe
  before=$(listing)
  stamp --remove in.exe
  check "--remove $file, not stamped" refused_with "'in.exe' has no stamp to remove"
  stamp -o out.exe --remove in.exe
  check "--remove -o $file, not stamped" refused_with "'in.exe' has no stamp to remove"
  check_equal "--remove $file, not stamped: nothing written" "$before" "$(listing)"
  rm -f dir/*
done

# --- a stamp whose bytes under it end with another, made by hand: refused, nothing written ---
{ cat data.bin; printf '\x1aprodtag-stamp\x1aPROD under\x1aprodtag-stamp\x1aPROD over'; } >dir/in.exe
before=$(listing)
stamp --remove in.exe
check "--remove, a stamp under the stamp" \
  refused_with "Cannot remove the stamp of 'in.exe': what is left would still end with a stamp"
check_equal "--remove, a stamp under the stamp: nothing written" "$before" "$(listing)"
rm -f dir/*

# --- in place: FILE's mode kept; to standard output ---
cp data.bin dir/in.exe
stamp in.exe "PROD 1"
chmod 604 dir/in.exe
stamp -o - --remove in.exe
check "--remove -o -: the original bytes" cmp -s out data.bin
if [ "$system" = posix ]; then
  stamp --remove in.exe
  check_equal "--remove in place: FILE's mode kept" 604 "$(stat -c %a dir/in.exe)"
fi
rm -f dir/*

summary
