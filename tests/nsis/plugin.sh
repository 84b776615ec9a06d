#!/usr/bin/env bash
# ProdTag.dll, called as an installer calls it, against the program over a
# few thousand tails made from the fuzz corpora: for each, the same outcome
# and text as the program-based include reads from the program. Then the
# plugin's own edges: strings of exactly the string size, a fault inside the
# plugin, a stack overflow inside it, thousands of loads in one process, a
# tag longer than the strings; and what it imports.
#   plugin.sh PROGRAM.exe ProdTag.dll plugin_host.exe OBJDUMP
set -u
program=$(realpath "$1") plugin=$(realpath "$2") host=$(realpath "$3") objdump=$4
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
expect=$(printf "error|%.63s\nerror|Access Violation\nerror|Cannot open or create file 'Z:\\\\nonexistent\\\\after.bin'" \
  "Cannot open or create file '$name")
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
check "it exports Read" grep -qx Read <("$objdump" -p "$plugin" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p')
summary
