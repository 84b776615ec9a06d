#!/usr/bin/env bash
# libprodtag-stamp against prodtag-stamp: makes the files (plain and stamped
# ones, an unsigned PE program, signed ones, damaged ones), then runs the C
# tests and the Python one through ctypes over them; the static library
# defines no global name but its functions', and links into a C++ program
# that has names of its own where the library has its.
#   c_library.sh STAMPER C_TEST SERVER_TEST STATIC_TEST SHARED_LIBRARY STATIC_LIBRARY
set -u
stamper=$(realpath "$1") c_test=$(realpath "$2") server_test=$(realpath "$3") static_test=$(realpath "$4")
library=$(realpath "$5") static_library=$(realpath "$6")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/signatures.sh"
need_signing_tools
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
make_signers || { echo "FAIL: no certificates"; exit 1; }
make_library_files files
cp files/signed.exe files/short.exe
"$python" "$tool" set files/short.exe cert_size 8
{ cat files/plain.bin; printf 'PROD caf\xe9 by hand\r\n'; } >files/by-hand.bin
{ cat files/plain.bin; printf 'PROD 100%%'; } >files/unrendered.bin
"$stamper" -o files/stamped.exe files/unsigned.exe "PROD an earlier stamp"
"$stamper" -o files/tagged.exe files/signed.exe "PROD in the signature"
sign_again nest files/tagged.exe files/moved.exe
sign_as plain files/stamped.exe files/under.exe
cp files/signed.exe files/appended.exe && printf 'PROD appended' >>files/appended.exe
head -c 2000000 /dev/urandom >files/large.bin  # more than the tests' small socket buffers hold

check "the C test" "$c_test" "$stamper" "$work/files"
check "the C test of a server's clients and files" "$server_test" "$work/files"

nm -g --defined-only "$static_library" | awk 'NF == 3 && $3 !~ /^prodtag_stamp_/' >globals
check "the static library defines only prodtag_stamp_* globally ($(wc -l <globals) others)" not test -s globals
head -5 globals
# The programs' frame, with its alternate signal stack for faults, is theirs:
# a library must not reach for the caller's signals.
for built in "$static_library" "$library"; do
  check "$(basename "$built") has none of the programs' frame" not grep -q sigaltstack <(nm -u "$built" 2>/dev/null)
done
# A sanitizer's library loads only into programs built with its runtime.
if nm -D --undefined-only "$library" | grep -q __asan_init; then
  skip "the Python test: the library is built with AddressSanitizer, Python is not"
else
  check "the Python test" "$python" "$tests/c_library_test.py" "$library" "$stamper" "$work/files"
fi
# valgrind does not run a sanitizer's build.
if nm "$static_test" | grep -q __asan_init; then
  check "a C++ program with the library's names" "$static_test" files/plain.bin
elif command -v valgrind >/dev/null; then
  check "a C++ program with the library's names, under valgrind" valgrind -q --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=9 "$static_test" files/plain.bin
else
  skip "a C++ program with the library's names under valgrind: no valgrind"
  check "a C++ program with the library's names" "$static_test" files/plain.bin
fi
summary
