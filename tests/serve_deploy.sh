#!/usr/bin/env bash
# The serving example's deployments that face clients, as examples/serve/run
# starts them on loopback: gunicorn's gevent worker alone (run --gevent) and
# nginx in front of gunicorn (run). Each serves stamped downloads equal to the
# stamper's, to a slow reader too, answers 7 requests pipelined on one
# connection, and answers others while 40 clients dribble their headers; the
# gevent worker ends a download whose client takes nothing.
#   serve_deploy.sh STAMPER SHARED_LIBRARY
set -u
stamper=$(realpath "$1") library=$(realpath "$2")
tests=$(dirname "$(realpath "$0")")
example=$(dirname "$tests")/examples/serve
. "$tests/checks.sh"
. "$tests/signatures.sh"
. "$tests/servers.sh"
need_signing_tools
for needed in curl gunicorn nginx setsid; do
  need "$needed" "no $needed"
done
if ! "$python" -c 'import gevent' 2>/dev/null; then
  echo "SKIP: no gevent for Python (python3-gevent)"
  exit 77
fi
skip_sanitized_library "$library"
need_package_tools
export LC_ALL=C.UTF-8
work=$(mktemp -d)
chmod 755 "$work"
trap 'stop_servers; rm -rf "$work"' EXIT
cd "$work" || exit 2
make_signers || { echo "FAIL: no certificates"; exit 1; }
install_package "$library" "$work/package" || { echo "FAIL: the Python package did not install"; exit 1; }

# A signed installer larger than a loopback socket's buffers, and a sparse
# file for the client that takes nothing.
mkdir files
"$python" "$tool" make 32 unsigned.exe 12000000
sign_as plain unsigned.exe files/setup.exe
truncate -s 64M files/big.bin
tag="PROD campaign 9 source web" query="campaign=9&source=web"
"$stamper" -o - files/setup.exe "$tag" >want.exe

port() { "$python" "$tests/serve_clients.py" port; }
gevent=$(port) proxied=$(port)
export PRODTAG_SERVE_SEND_TIMEOUT=1 PRODTAG_SERVE_WORKERS=2
setsid "$example/run" --gevent files "$gevent" >gevent.log 2>&1 &
servers+=($!)
setsid "$example/run" files "$proxied" >nginx.log 2>&1 &
servers+=($!)
up() { curl -s -o /dev/null "http://127.0.0.1:$1/setup.exe"; }
for _ in $(seq 100); do up "$gevent" && up "$proxied" && break; sleep 0.1; done
if ! up "$gevent" || ! up "$proxied"; then
  echo "FAIL: the servers did not start"
  cat gevent.log nginx.log
  exit 1
fi

for port in "$gevent" "$proxied"; do
  via=gevent
  [ "$port" = "$proxied" ] && via=nginx
  url="http://127.0.0.1:$port/setup.exe?$query"
  # A reader slower than the disk: the socket fills, and the sender waits.
  for rate in 0 8M; do
    rm -f got.exe
    curl -sS --limit-rate "$rate" -o got.exe "$url"
    begin_case "$via: a stamped download at rate $rate"
    cmp -s want.exe got.exe || case_failed "not the stamper's bytes ($(stat -c %s got.exe 2>/dev/null) bytes)"
    osslsigncode verify -CAfile cert/cert.pem -in got.exe >verify.log 2>&1 || case_failed "does not verify"
  done
  end_case
  check_equal "$via: 7 pipelined requests" "answered 7 of 7" \
    "$("$python" "$tests/serve_probes.py" pipeline "$port" "/setup.exe?$query")"
  check_equal "$via: probes amid 40 clients dribbling headers" "answered 4 of 4" \
    "$("$python" "$tests/serve_probes.py" slow "$port" "/setup.exe?$query")"
done

# A client that takes nothing: the gevent worker's wait for room in the
# socket ends after the send timeout (1 s here), as a thread's send does.
check "gevent: a stalled client's download is ended" eval \
  '[[ $("$python" "$tests/serve_clients.py" stall "$gevent" "/big.bin?campaign=stall" 6) == "ended early"* ]]'
check "gevent: says why" grep -q "download of '/big.bin' ended: the client took nothing for 1 s" gevent.log
check "gevent: still serves" cmp -s want.exe <(curl -sS "http://127.0.0.1:$gevent/setup.exe?$query")

[ "$failed" = 0 ] || { echo "-- gevent.log"; tail -n 20 gevent.log; echo "-- nginx.log"; tail -n 20 nginx.log; }
summary
