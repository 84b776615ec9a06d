#!/usr/bin/env bash
# The npm package under Node against prodtag-stamp: makes the files (plain
# and stamped ones, unsigned PE programs with and without a CheckSum, signed
# ones of both widths four ways, damaged ones), then runs node --test on
# tests/npm with the package built by the wasm preset: the one in
# PRODTAG_NPM_PACKAGE (a built package folder), else build/wasm/npm, built
# here when it is missing.
#   npm.sh STAMPER
set -u
stamper=$(realpath "$1")
tests=$(dirname "$(realpath "$0")")
source=$(dirname "$tests")
command -v node >/dev/null || { echo "SKIP: no node (package nodejs)"; exit 77; }
. "$tests/checks.sh"
. "$tests/signatures.sh"
need_signing_tools
package=${PRODTAG_NPM_PACKAGE:-$source/build/wasm/npm}
if [ -z "${PRODTAG_NPM_PACKAGE:-}" ] && [ ! -f "$package/dist/prodtag_stamp.wasm" ]; then
  command -v emcc >/dev/null || { echo "SKIP: no package and no emcc to build it (package emscripten)"; exit 77; }
  (cd "$source" && cmake --preset wasm >/dev/null && cmake --build --preset wasm) || exit 1
fi
[ -f "$package/dist/prodtag_stamp.wasm" ] || { echo "FAIL: no package in $package"; exit 1; }
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir files

with_checksum() {  # with_checksum FILE VALUE: the CheckSum set to VALUE, or to the right one
  "$python" - "$1" "$2" <<PY
import struct, sys
sys.path.insert(0, "$tests")
import pe_tool
path, value = sys.argv[1:]
data = bytearray(open(path, "rb").read())
field = pe_tool.layout(data)["checksum"]
struct.pack_into("<I", data, field, 0)
struct.pack_into("<I", data, field, pe_tool.checksum(data, field) if value == "right" else int(value, 0))
open(path, "wb").write(data)
PY
}

head -c 3000 /dev/urandom >files/plain.bin
cp files/plain.bin files/stamped.bin
"$stamper" files/stamped.bin "PROD an earlier stamp"
head -c 10 /dev/urandom >files/tiny.bin
: >files/empty.bin
for bits in 32 64; do
  "$python" "$tool" make "$bits" "files/unsigned$bits.exe"
  for how in plain timestamped nested timestamped+nested; do
    sign_as "$how" "files/unsigned$bits.exe" "files/signed$bits-$how.exe"
  done
done
with_checksum files/unsigned32.exe 0
cp files/unsigned32.exe files/checksum.exe
with_checksum files/checksum.exe right
# A CheckSum that cannot be right, in a file larger than the first reads.
"$python" "$tool" make 32 files/wrong-checksum.exe 300000
with_checksum files/wrong-checksum.exe 1
cp files/signed32-plain.exe files/signed-stamped.exe
"$stamper" files/signed-stamped.exe "PROD stamped before"
head -c 300 files/signed32-plain.exe >files/damaged.exe
cp files/signed32-plain.exe files/short.exe
"$python" "$tool" set files/short.exe cert_size 8
cp files/signed32-plain.exe files/appended.exe
printf 'appended' >>files/appended.exe

wasm_size=$(stat -c %s "$package/dist/prodtag_stamp.wasm")
check "the .wasm is under 150 KB ($wasm_size bytes)" test "$wasm_size" -lt $((150 * 1024))
check "node --test tests/npm" env PRODTAG_STAMPER="$stamper" PRODTAG_NPM_FILES="$work/files" \
  PRODTAG_NPM_PACKAGE="$package" node --test "$tests"/npm/*.test.js
summary
