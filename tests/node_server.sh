#!/usr/bin/env bash
# The Node server example (examples/node) on 127.0.0.1, run from a project
# of its own outside the repository: the example's files copied in, the
# package packed and installed there by npm. Downloads with distinct tags,
# 16 at a time, each the stamper's bytes, verified by osslsigncode and read
# back by prodtag; the table of requests that every server answers alike;
# HEAD, ETag, Last-Modified, 304, If-Range, 405; hostile tags and names; a
# file replaced by rename, or written over in place, between two downloads;
# a client that takes nothing; and no process left once it is stopped.
#   node_server.sh STAMPER PRODTAG
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2")
tests=$(dirname "$(realpath "$0")")
root=$(dirname "$tests")
. "$tests/checks.sh"
. "$tests/npm_project.sh"
. "$tests/request_table.sh"
package=${PRODTAG_NPM_PACKAGE:-$root/build/wasm/npm}
[ -f "$package/dist/prodtag_stamp.wasm" ] ||
  { echo "SKIP: no npm package built in $package (cmake --preset wasm && cmake --build --preset wasm)"; exit 77; }
. "$tests/signatures.sh"
need_signing_tools
for needed in node npm curl pgrep setsid; do
  need "$needed" "no $needed"
done
export LC_ALL=C.UTF-8
work=$(mktemp -d)
server=
stop_server() {
  [ -n "$server" ] || return 0
  kill -- "-$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
}
trap 'stop_server; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
cd "$work" || exit 2

project=$work/project
mkdir "$project"
cp "$root"/examples/node/{server.js,tags.js,package.json} "$project/"
npm_project "$package" "$project" || { echo "FAIL: no project with the package installed"; exit 1; }

# The served folder: a signed installer, and what must not be served.
make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir files
"$python" "$tool" make 32 unsigned.exe $((3 << 20))
sign_as plain unsigned.exe files/setup.exe || { echo "FAIL: no signed installer"; exit 1; }
head -c 300 files/setup.exe >files/damaged.exe
make_refused_names files

truncate -s 64M files/big.bin

PRODTAG_SERVE_SEND_TIMEOUT=1 setsid node "$project/server.js" files 0 >server.log 2>&1 &
server=$!
listening() { grep -q '^serving ' server.log; }
for _ in $(seq 300); do listening || ! kill -0 "$server" 2>/dev/null && break; sleep 0.1; done
listening || { cat server.log; echo "FAIL: the server did not start"; exit 1; }
port=$(sed -n 's|^serving .* on http://127.0.0.1:\([0-9]*\)/.*|\1|p' server.log)
base=http://127.0.0.1:$port

# --- downloads with distinct tags, 16 at a time ---
check_downloads "$base" 64

# --- the table of requests that every server answers alike ---
run_request_table "$port" /setup.exe files/setup.exe

# --- headers: HEAD, ETag, Last-Modified, conditions, methods ---
url="$base/setup.exe?campaign=7&source=web"
length=$("$stamper" --length files/setup.exe "PROD campaign 7 source web")
curl -sS -I -o head.txt "$url"
header() { sed -n "s/^$1: *//Ip" "$2" | tr -d '\r'; }
check_equal "HEAD: Content-Length" "$length" "$(header content-length head.txt)"
etag=$(header etag head.txt)
check "HEAD: a strong ETag" test -n "$etag" -a "${etag#W/}" = "$etag"
dated=$(LC_ALL=C date -u -r files/setup.exe '+%a, %d %b %Y %H:%M:%S GMT')
check_equal "HEAD: Last-Modified, the file's" "$dated" "$(header last-modified head.txt)"
code() { curl -sS -o /dev/null -w '%{http_code} %{size_download}' "$@"; }
check_equal "If-None-Match of it: 304, empty" "304 0" "$(code -H "If-None-Match: \"x\", $etag" "$url")"
check_equal "If-Range of its ETag keeps the range" "206 10" "$(code -r 0-9 -H "If-Range: $etag" "$url")"
check_equal "If-Range of a date gives the whole file" "200 $length" "$(code -r 0-9 -H "If-Range: $dated" "$url")"
for method in POST PUT DELETE OPTIONS; do
  check_equal "$method is 405" 405 "$(curl -sS -X "$method" -o /dev/null -w '%{http_code}' "$url")"
done
check "no tag fields: the installer as it is" cmp -s files/setup.exe <(curl -sS "$base/setup.exe")

# --- hostile tags and names: 400 or 404, text, and no byte of the file ---
begin_case "hostile requests answered before any byte"
while read -r want target; do
  got=$(curl -sS --path-as-is -o answer.body -D answer.headers -w '%{http_code}' "$base/$target")
  [ "$got" = "$want" ] || case_failed "$target: $got, not $want"
  header content-type answer.headers | grep -q '^text/plain' || case_failed "$target: not text"
  ! grep -qi injected answer.headers || case_failed "$target: a header of the query's"
  [ "$(wc -c <answer.body)" -lt 200 ] && ! grep -qa MZ answer.body || case_failed "$target: more than a message"
done <<EOF
400 setup.exe?campaign=a%0D%0AX-Injected:%201
400 setup.exe?campaign=%22quoted%22
400 setup.exe?campaign=%24(touch%20ran)
400 setup.exe?campaign=a%zz
400 setup.exe?tag=PROD%20mine
400 nosuch?other=1
404 nosuch
404 ..%2foutside.txt
404 %2e%2e%2foutside.txt
404 %2Fetc%2Fpasswd
404 link.txt
404 inner-link.exe
404 folder
404 folder%2f..%2fsetup.exe
404 fifo
404 .hidden.exe
404 %2esetup.exe
404 setup.exe%00
404 setup.exe%2f
404 setup.exe/
404 %ff
500 damaged.exe?campaign=a
EOF
end_case
check "the damaged file: logged" grep -q "^damaged.exe: " server.log
check "a file that cannot be stamped: served untagged as it is" cmp -s files/damaged.exe <(curl -sS -f "$base/damaged.exe")

# --- a file replaced between two downloads: the new file's stamp ---
tag="PROD campaign after"
"$python" "$tool" make 32 unsigned2.exe 2000000
sign_as plain unsigned2.exe new.exe || { echo "FAIL: no replacement"; exit 1; }
curl -sS -f -o /dev/null "$base/setup.exe?campaign=after"
mv new.exe files/setup.exe
begin_case "a file replaced by rename: the new file's stamp, whole and resumed"
"$stamper" -o expected.exe files/setup.exe "$tag"
curl -sS -f -o got.exe "$base/setup.exe?campaign=after" && cmp -s got.exe expected.exe || case_failed "not the new file's stamp"
verifies_cleanly got.exe 1 || case_failed "not verified"
head -c 100 expected.exe >part.exe
curl -sS -f -C - -o part.exe "$base/setup.exe?campaign=after" && cmp -s part.exe expected.exe || case_failed "resumed"
end_case
# Another build of the same size written over it, its mtime put back.
printf 'another build' | dd of=unsigned2.exe bs=1 seek=100000 conv=notrunc status=none
sign_as plain unsigned2.exe other.exe || { echo "FAIL: no other build"; exit 1; }
check_equal "another build of the same size" "$(stat -c %s files/setup.exe)" "$(stat -c %s other.exe)"
touch -r files/setup.exe time.ref
cat other.exe >files/setup.exe
touch -r time.ref files/setup.exe
"$stamper" -o expected.exe files/setup.exe "$tag"
check "a file written over in place: the new bytes' stamp" cmp -s expected.exe <(curl -sS "$base/setup.exe?campaign=after")

# --- a client that takes nothing: its download ended after the send
# timeout (1 s here), the file let go ---
check "a stalled client's download is ended" eval \
  '[[ $("$python" "$tests/serve_clients.py" stall "$port" "/big.bin?campaign=stall" 4) == "ended early"* ]]'
let_go() { ! ls -l "/proc/$server/fd" | grep -q '/files/big.bin$'; }
for _ in $(seq 100); do let_go && break; sleep 0.1; done
check "the stalled download's file is closed" let_go

# --- stopped by a kill of its process: nothing left ---
kill "$server"
for _ in $(seq 100); do pgrep -s "$server" >/dev/null || break; sleep 0.1; done
check_equal "stopping the server leaves none of it running" "" "$(pgrep -a -s "$server")"
wait "$server" 2>/dev/null
server=
summary
