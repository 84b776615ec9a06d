#!/usr/bin/env bash
# The same failures through prodtag-stamp, the C library and the npm package
# (failure_kinds.py): the kind each gives, with the program's message.
#   failure_kinds.sh STAMPER SHARED_LIBRARY
set -u
stamper=$(realpath "$1") library=$(realpath "$2")
tests=$(dirname "$(realpath "$0")")
source=$(dirname "$tests")
command -v node >/dev/null || { echo "SKIP: no node (package nodejs)"; exit 77; }
# A sanitizer's library loads only into programs built with its runtime.
if nm -D --undefined-only "$library" | grep -q __asan_init; then
  echo "SKIP: the library is built with AddressSanitizer, Python is not"
  exit 77
fi
package=${PRODTAG_NPM_PACKAGE:-$source/build/wasm/npm}
if [ -z "${PRODTAG_NPM_PACKAGE:-}" ] && [ ! -f "$package/dist/prodtag_stamp.wasm" ]; then
  command -v emcc >/dev/null || { echo "SKIP: no package and no emcc to build it (package emscripten)"; exit 77; }
  (cd "$source" && cmake --preset wasm >/dev/null && cmake --build --preset wasm) || exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
head -c 3000 /dev/urandom >plain.bin
cp plain.bin $'caf\xe9.bin'
{ printf 'MZ'; head -c 298 /dev/zero; } >damaged.exe
mkdir folder
# A CheckSum that cannot be right in a file of 3 MB: summed anew through a buffer of a MiB.
python3 "$tests/pe_tool.py" make 32 wrong-checksum.exe 3000000
python3 "$tests/pe_tool.py" set wrong-checksum.exe checksum 1
python3 "$tests/failure_kinds.py" "$stamper" "$library" "$package" "$work"
