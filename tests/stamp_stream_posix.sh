#!/usr/bin/env bash
# prodtag-stamp -o - into a non-blocking pipe or socket, as a server hands
# over its client's connection, read by a slow client: a signed installer of
# a few MB, time-stamped and nested, whose stamped signature is written in
# parts, arrives byte for byte as -o OUTPUT writes it.
#   stamp_stream_posix.sh STAMPER
set -u
stamper=$(realpath "$1")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
. "$tests/signatures.sh"
need_signing_tools
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
make_signers || { echo "FAIL: no certificates"; exit 1; }

"$python" "$tool" make 32 unsigned.exe 3000000
sign_as timestamped+nested unsigned.exe signed.exe || { echo "FAIL: not signed"; exit 1; }
tag="PROD download 42"
"$stamper" -o whole.exe signed.exe "$tag" || { echo "FAIL: the stamper does not stamp"; exit 1; }
last_entry=$("$python" "$tool" info whole.exe | sed -n 's/^last_entry=//p')
entry_size=$(($(stat -c %s whole.exe) - last_entry))

# slow_client pipe|socket OUT: the stamper's standard output is the writing
# end, non-blocking, of a pipe of one page or a socket with the smallest send
# buffer, so that every write of more than that is written in part; the
# client reads it 1000 bytes at a time into OUT. The stamper's status is the
# client's.
slow_client() {
  "$python" - "$stamper" signed.exe "$tag" "$1" >"$2" 2>err <<'PY'
import fcntl, os, socket, subprocess, sys
stamper, file, tag, kind = sys.argv[1:5]
if kind == "pipe":
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
    read = lambda: os.read(reader, 1000)
else:
    client, server = socket.socketpair()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)
    reader, writer = client.fileno(), server.detach()
    read = lambda: client.recv(1000)
fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
run = subprocess.Popen([stamper, "-o", "-", file, tag], stdout=writer)
os.close(writer)
while chunk := read():
    sys.stdout.buffer.write(chunk)
sys.exit(run.wait())
PY
}

for kind in pipe socket; do
  slow_client "$kind" got.exe
  status=$?
  check "-o - a non-blocking $kind, read slowly: status 0, no message [$(cat err)]" [ "$status" = 0 -a ! -s err ]
  check "-o - a non-blocking $kind, read slowly: every byte, the $entry_size of the signature's entry too" \
    cmp -s got.exe whole.exe
done

summary
