#!/usr/bin/env bash
# ProdTag.dll, called as an installer calls it, against the program over a
# few thousand tails made from the fuzz corpora: for each, the same outcome
# and text as the program-based include reads from the program. Then the
# plugin's own edges: strings of exactly the string size, a fault inside the
# plugin, a stack overflow inside it, thousands of loads in one process, a
# tag longer than the strings; and what it imports. Then the plain export,
# ProdTagRead, called from C over the same cases.
#   plugin.sh PROGRAM.exe ProdTag.dll plugin_host.exe OBJDUMP export_host.exe
set -u
program=$(realpath "$1") plugin=$(realpath "$2") host=$(realpath "$3") objdump=$4 export_host=$(realpath "$5")
source=$(realpath "$(dirname "$0")/../..")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
. "$source/tests/checks.sh"

# Four tails of each corpus file: the file itself (often under 100 bytes),
# after padding, after a marker, and with a marker amid its last bytes.
pad=$(head -c 200 /dev/zero | tr '\0' x)
n=0
for f in "$source"/fuzz/corpus/*/*; do
  n=$((n + 1))
  cp "$f" "$n.a"
  { printf '%s' "$pad"; cat "$f"; } >"$n.b"
  { printf '%sPROD' "$pad"; head -c 96 "$f"; } >"$n.c"
  { printf '%s' "$pad"; head -c 50 "$f"; printf 'PROD'; tail -c 40 "$f"; } >"$n.d"
done
ls "$work" | grep -E '^[0-9]+\.[a-d]$' | sed "s|^|$work/|" >tails.txt
# And a name and a tag in other scripts, and one without a marker.
{ printf '%s' "$pad"; printf 'PROD café € 日本'; } >"café € 日本.bin"
printf '%s' "$pad" >"ñ plain.bin"
printf '%s\n' "$work/café € 日本.bin" "$work/ñ plain.bin" >>tails.txt
check "a few thousand tails" [ "$(wc -l <tails.txt)" -ge 2000 ]

timeout 1200 wine "$host" "$plugin" compare "$program" tails.txt >compare.txt 2>&1
status=$?
check "plugin and program agree on every tail" [ $status = 0 ]
grep -A2 DIFFERS compare.txt | head -30
tail -n 1 compare.txt

# The plugin's own edges. A string of exactly the string size (64) without
# its zero is read to its end and no further; a string that runs into
# memory without access is a processor fault, reported as the program
# reports it; the plugin then works as before.
wine "$host" "$plugin" fault >fault.txt 2>&1
check "edges: every call left the stack, the variables and the handler chain as they must" [ $? = 0 ]
name=$(printf 'full%060d' 0 | tr 0 x)
expect=$(printf "error|%.63s\nerror|Access Violation\nerror|Cannot open or create file 'Z:\\\\nonexistent\\\\after.bin'\n%s" \
  "Cannot open or create file '$name" "error|the installer's stack is empty")
check "edges: the results" [ "$(tr -d '\r' <fault.txt)" = "$expect" ]
[ "$(tr -d '\r' <fault.txt)" = "$expect" ] || cat fault.txt

# A stack overflow inside the plugin, on a thread with too little stack
# left: reported too, the stack of strings balanced; then a normal call.
payload_tag=$(printf '%s' "$pad"; printf 'PROD overflow 1.0')
printf '%s' "$payload_tag" >overflow.bin
wine "$host" "$plugin" overflow "$work/overflow.bin" >overflow.txt 2>&1
check "overflow: stack, variables and handler chain" [ $? = 0 ]
check "overflow: the results" [ "$(tr -d '\r' <overflow.txt)" = "$(printf 'error|Stack Overflow\ntag|PROD overflow 1.0')" ]
[ "$(tr -d '\r' <overflow.txt)" = "$(printf 'error|Stack Overflow\ntag|PROD overflow 1.0')" ] || cat overflow.txt

# Loaded and freed again for each call, as NSIS calls a plugin: each load
# gives back all it took. The same tag at every call, no TLS slot kept (they
# ran out at about 1,075 loads), and private memory flat after the first
# thousand calls.
wine "$host" "$plugin" reload 5000 "$work/overflow.bin" >reload.txt 2>&1
check "reload: 5,000 loads, each giving back what it took" [ $? = 0 ]
check "reload: the tag at every call" [ "$(head -n 1 reload.txt | tr -d '\r')" = "tag|PROD overflow 1.0" ]
tail -n +2 reload.txt

# Strings of 16 units (15 and the zero): a tag of 15 fits, one of 16 is an
# error, not a cut tag; the message is cut to fit instead. Short names, in
# the current folder, since they are strings of 16 units too.
{ printf '%s' "$pad"; printf 'PROD 1234567890'; } >fits.bin
{ printf '%s' "$pad"; printf 'PROD 12345678901'; } >long.bin
{ printf '%s' "$pad"; printf 'PROD 123456789€'; } >euro.bin
printf '%s\n' fits.bin long.bin euro.bin >small.txt
wine "$host" "$plugin" call 16 small.txt >small_out.txt 2>&1
check "small strings: stack, variables and handler chain" [ $? = 0 ]
check "small strings: the results" [ "$(tr -d '\r' <small_out.txt)" = "$(printf 'tag|PROD 1234567890\nerror|the tag is long\ntag|PROD 123456789€')" ]
# Loaded into an installer's process, it brings in nothing but what every
# Windows has, and the installer finds its one function by name.
dlls=$("$objdump" -p "$plugin" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | paste -sd' ')
check "it imports KERNEL32 and msvcrt only; it imports: $dlls" [ "$dlls" = "kernel32.dll msvcrt.dll" ]
check "it allocates no TLS slot" not grep -qw TlsAlloc <("$objdump" -p "$plugin")
exports=$("$objdump" -p "$plugin" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | paste -sd' ')
check "it exports Read and ProdTagRead by their plain names: $exports" [ "$exports" = "ProdTagRead Read" ]

# --- ProdTagRead, from C ---
# Its statuses are Read's outcomes: 0 tag, 1 none, 2 error.
as_outcomes() { sed 's/^0|/tag|/; s/^1|/none|/; s/^2|/error|/'; }

# The same answer as Read, which agrees with the program, on every tail.
wine "$host" "$plugin" call 1024 tails.txt >read.txt 2>&1
wine "$export_host" "$plugin" call 1024 tails.txt >export_raw.txt 2>&1
check "export: stack pointer, handler chain and buffer as they must be, on every tail" [ $? = 0 ]
as_outcomes <export_raw.txt >export.txt
check "export: the same answer as Read on each of $(wc -l <tails.txt) tails" cmp -s read.txt export.txt
diff read.txt export.txt | head -10
check "export: a name and a tag in other scripts" \
  grep -qx 'tag|PROD café € 日本' <(tr -d '\r' <export.txt)

# A buffer of 16 units: a tag of 15 fits, one of 16 is an error, not a cut
# tag, and the message is cut to fit instead.
wine "$export_host" "$plugin" call 16 small.txt >export_small.txt 2>&1
check "export, small buffer: stack pointer, handler chain and buffer" [ $? = 0 ]
check "export, small buffer: the results" [ "$(tr -d '\r' <export_small.txt)" = \
  "$(printf '0|PROD 1234567890\n2|the tag is long\n0|PROD 123456789€')" ]

# A name that runs into memory without access, a null name, a lone
# surrogate, then a normal call; no room for the text at all.
wine "$export_host" "$plugin" edges >export_edges.txt 2>&1
check "export, edges: every call left the stack pointer, handler chain and buffer as they must" [ $? = 0 ]
expect=$(printf "2|Access Violation\n2|Access Violation\n2|4invalid UTF-8 sequence\n%s\n2|" \
  "2|Cannot open or create file 'Z:\\nonexistent\\after.bin'")
check "export, edges: the results" [ "$(tr -d '\r' <export_edges.txt)" = "$expect" ]
[ "$(tr -d '\r' <export_edges.txt)" = "$expect" ] || cat export_edges.txt

# A stack overflow inside the call, then a normal call.
wine "$export_host" "$plugin" overflow "$work/overflow.bin" >export_overflow.txt 2>&1
check "export, overflow: stack pointer, handler chain and buffer" [ $? = 0 ]
check "export, overflow: the results" \
  [ "$(tr -d '\r' <export_overflow.txt)" = "$(printf '2|Stack Overflow\n0|PROD overflow 1.0')" ]

# 10,000 calls in one load, as a setup program that keeps the DLL loaded
# calls it: the same answer each time, memory flat.
wine "$export_host" "$plugin" repeat 10000 "$work/overflow.bin" >export_repeat.txt 2>&1
check "export: 10,000 calls, the same answer, memory flat" [ $? = 0 ]
check "export: the tag at every call" [ "$(head -n 1 export_repeat.txt | tr -d '\r')" = "0|PROD overflow 1.0" ]
tail -n +2 export_repeat.txt
summary
