#!/usr/bin/env bash
# libprodtag-stamp against prodtag-stamp: makes the files (plain and stamped
# ones, an unsigned PE program, signed ones, damaged ones), then runs the C
# tests and the Python one through ctypes over them.
#   c_library.sh STAMPER C_TEST SERVER_TEST SHARED_LIBRARY
set -u
stamper=$(realpath "$1") c_test=$(realpath "$2") server_test=$(realpath "$3") library=$(realpath "$4")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/signatures.sh"
need_signing_tools
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir files

head -c 3000 /dev/urandom >files/plain.bin
cp files/plain.bin files/stamped.bin
"$stamper" files/stamped.bin "PROD an earlier stamp"
"$python" "$tool" make 32 files/unsigned.exe
sign_as plain files/unsigned.exe files/signed.exe
sign_as timestamped+nested files/unsigned.exe files/timestamped.exe
head -c 300 files/signed.exe >files/damaged.exe
cp files/signed.exe files/short.exe
"$python" "$tool" set files/short.exe cert_size 8
head -c 8000000 /dev/urandom >files/large.bin  # more than a socket's buffers hold

check "the C test" "$c_test" "$stamper" "$work/files"
check "the C test of a server's clients and files" "$server_test" "$work/files"

# A sanitizer's library loads only into programs built with its runtime.
if nm -D --undefined-only "$library" | grep -q __asan_init; then
  skip "the Python test: the library is built with AddressSanitizer, Python is not"
else
  check "the Python test" "$python" "$tests/c_library_test.py" "$library" "$stamper" "$work/files"
fi
summary
