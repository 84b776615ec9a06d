#!/usr/bin/env bash
# The Python package as its users get it: its wheel, made from this build's
# shared library (scripts/make-wheel), installed with pip --no-index into a
# fresh venv outside the repository and used from there, with nothing of
# the build's in its environment: a download equal to prodtag-stamp -o -,
# verified by osslsigncode and read back by prodtag, from the API and from
# the WSGI helper under Python's wsgiref, before and after the file is
# replaced by rename. Then its tests
# (pytest, tests/python/) in a venv that sees Debian's pytest, gunicorn and
# uvicorn: the API against the program, the WSGI helper under gunicorn and
# the ASGI helper under uvicorn on loopback.
#   python.sh STAMPER PRODTAG SHARED_LIBRARY
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2") library=$(realpath "$3")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/signatures.sh"
. "$tests/servers.sh"
need_signing_tools
skip_sanitized_library "$library"
need_package_tools
for module in venv pytest gunicorn uvicorn; do
  "$python" -c "import $module" 2>/dev/null || { echo "SKIP: no $module for Python (python3-$module)"; exit 77; }
done
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'stop_servers; rm -rf "$work"' EXIT
cd "$work" || exit 2
make_signers || { echo "FAIL: no certificates"; exit 1; }

make_library_files files
{ cat files/signed.exe; printf 'PROD appended'; } >files/appended.exe
# Another build of the same size, signed: written over signed.exe in place it
# is another file that device, inode, size and modification time cannot tell.
cp files/unsigned.exe other.exe
printf 'another build' | dd of=other.exe bs=1 seek=1000 conv=notrunc status=none
sign_as plain other.exe files/other.exe
[ "$(stat -c %s files/other.exe)" = "$(stat -c %s files/signed.exe)" ] || { echo "FAIL: other.exe's size"; exit 1; }
{ head -c 200 /dev/zero; printf 'PROD 100%%d'; } >files/unrenderable.bin  # a tag by hand that prodtag fails on
cp files/signed.exe files/restamped.exe
"$stamper" files/restamped.exe "PROD in the signature"
cp files/signed.exe files/short.exe
"$python" "$tool" set files/short.exe cert_size 8
head -c 2500000 /dev/urandom >files/large.bin  # more than a chunk, and than small socket buffers hold

"$tests/../scripts/make-wheel" "$(dirname "$library")" wheel >make-wheel.log 2>&1 ||
  { cat make-wheel.log; echo "FAIL: no wheel"; exit 1; }
wheel=$(ls wheel/*.whl)
check "the wheel is tagged for no Python ABI and this platform" \
  eval '[[ $(basename "$wheel") =~ ^prodtag_stamp-[0-9.]+-py3-none-manylinux_2_[0-9]+_$(uname -m)\.whl$ ]]'

# Alone: a venv of its own, the wheel and nothing else, a clean environment.
alone() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }
alone "$python" -m venv "$work/alone" &&
  alone "$work/alone/bin/pip" install -q --no-index --disable-pip-version-check "$wheel" >pip.log 2>&1
check "the wheel installs with pip --no-index into a fresh venv" test -x "$work/alone/bin/python"
cat >download.py <<'EOF'
import sys

import prodtag_stamp

path, tag, out = sys.argv[1:]
print(prodtag_stamp._library.lib._name)
with prodtag_stamp.prepare(path) as prepared, prepared.plan(tag) as plan, open(out, "wb") as f:
    for chunk in plan.iter_bytes():
        f.write(chunk)
EOF
tag="PROD campaign alone"
alone "$work/alone/bin/python" download.py files/signed.exe "$tag" alone.exe >alone.log 2>&1
check "from the venv alone: the stamper's bytes" cmp -s <("$stamper" -o - files/signed.exe "$tag") alone.exe
check "from the venv alone: the wheel's own library" \
  grep -q "^$work/alone/lib/python3[.0-9]*/site-packages/prodtag_stamp/" alone.log
verifies() { osslsigncode verify -CAfile cert/cert.pem -in "$1" >verify.log 2>&1; }
reads_back() { rm -f tag.txt; "$prodtag" "$1" tag.txt && holds tag.txt "$2"$'\r\n'; }
check "from the venv alone: it verifies" verifies alone.exe
check "from the venv alone: it reads back" reads_back alone.exe "$tag"

# The WSGI helper in the venv alone, under Python's own wsgiref (no socket
# for sendfile: the body in chunks); the file replaced by rename between
# two downloads.
cat >serve.py <<'EOF'
import sys
import wsgiref.simple_server

import prodtag_stamp.wsgi

path, tag = sys.argv[1:]


def application(environ, start_response):
    return prodtag_stamp.wsgi.respond(environ, start_response, path, tag)


with wsgiref.simple_server.make_server("127.0.0.1", 0, application) as server:
    print(server.server_port, flush=True)
    server.serve_forever()
EOF
cp files/signed.exe setup.exe
alone setsid "$work/alone/bin/python" serve.py "$work/setup.exe" "$tag" >wsgiref.port 2>wsgiref.log &
servers+=($!)
has_port() { [ -s wsgiref.port ]; }
eventually 30 has_port || { cat wsgiref.log; echo "FAIL: wsgiref did not start"; exit 1; }
url=http://127.0.0.1:$(cat wsgiref.port)/setup.exe
downloaded() { curl -sS -f -o "$1" "$url" && cmp -s <("$stamper" -o - setup.exe "$tag") "$1" && verifies "$1"; }
check "under wsgiref from the venv alone: the stamper's bytes, verified" downloaded wsgiref.exe
check "under wsgiref from the venv alone: it reads back" reads_back wsgiref.exe "$tag"
check "under wsgiref from the venv alone: a range" \
  cmp -s <("$stamper" --range 100-5099 -o - setup.exe "$tag") <(curl -sS -r 100-5099 "$url")
cp files/timestamped.exe new.exe && mv new.exe setup.exe
check "under wsgiref from the venv alone: the file renamed into place, stamped anew" downloaded renamed.exe
stop_servers

# The tests, in a venv with the wheel that sees Debian's packages.
"$python" -m venv --system-site-packages "$work/venv" &&
  "$work/venv/bin/pip" install -q --no-index --disable-pip-version-check "$wheel" >>pip.log 2>&1
check "the wheel installs into a venv with the system's packages" test -x "$work/venv/bin/python"

# Typed: a caller's program checked by mypy --strict against the installed
# package (its py.typed), and the package's own code.
cat >typed.py <<'EOF'
import prodtag_stamp
import prodtag_stamp.asgi
import prodtag_stamp.wsgi


def stamped(path: str, tag: str) -> bytes:
    with prodtag_stamp.prepare(path) as prepared, prepared.plan(tag) as plan:
        pieces: tuple[prodtag_stamp.Piece, ...] = plan.pieces
        assert sum(piece.length for piece in pieces) == plan.length
        contents: prodtag_stamp.Contents = prepared.show()
        return contents.kind.encode() + b"".join(plan.iter_bytes(0, None))
EOF
if "$work/venv/bin/python" -c 'import mypy' 2>/dev/null; then
  check "typed: a caller's program passes mypy --strict" \
    "$work/venv/bin/python" -m mypy --strict --no-incremental --cache-dir=/dev/null typed.py
  check "typed: the package passes mypy --strict" \
    "$work/venv/bin/python" -m mypy --strict --no-incremental --cache-dir=/dev/null -p prodtag_stamp
else
  skip "mypy: not installed (package mypy)"
fi
(cd "$tests/python" && PRODTAG_TEST_FILES=$work/files PRODTAG_TEST_STAMPER=$stamper \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider .)
check_equal "the package's tests (pytest)" 0 "$?"
[ "$failed" = 0 ] || cat pip.log alone.log
summary
