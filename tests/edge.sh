#!/usr/bin/env bash
# The edge example under workerd on 127.0.0.1, deployed from a project of
# its own outside the repository (the package packed and installed there by
# npm, the example's files copied in) and run by its serve script, serving
# a signed installer of a few MB from its disk service: 200 downloads with
# distinct tags, 16 at a time, each the stamper's bytes, verified by
# osslsigncode and read back by prodtag; resumed downloads; HEAD, ETag,
# Last-Modified, 304, 416, 405; the untagged file; hostile tags and names
# answered 400 or 404 before any byte; the table of requests that every
# server answers alike; a file replaced at the origin; the npm README's
# worker; no process left once serve is killed; and, through a recording
# origin, that the origin is asked for ranges only, one per download.
#   edge.sh STAMPER PRODTAG NPM_FOLDER   (NPM_FOLDER: where workerd is installed)
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2") npm_folder=$(mkdir -p "$3" && realpath "$3")
tests=$(dirname "$(realpath "$0")")
root=$(dirname "$tests")
edge=$root/examples/edge
. "$tests/checks.sh"
. "$tests/npm_project.sh"
. "$tests/request_table.sh"
package=${PRODTAG_NPM_PACKAGE:-$root/build/wasm/npm}
[ -f "$package/dist/prodtag_stamp.wasm" ] ||
  { echo "SKIP: no npm package built in $package (cmake --preset wasm && cmake --build --preset wasm)"; exit 77; }
. "$tests/signatures.sh"
need_signing_tools
for needed in node npm curl ps pgrep setsid; do
  need "$needed" "no $needed"
done
export LC_ALL=C.UTF-8
work=$(mktemp -d)
# Each workerd runs as the leader of a process group of its own, stopped as
# a group and waited for until none of it is left: where npm's launcher
# script stands in for the binary (its install script not run), killing the
# launcher alone left workerd serving.
servers=()
stop_servers() {
  local pid
  for pid in "${servers[@]}"; do
    kill -- "-$pid" 2>/dev/null
    for _ in $(seq 100); do
      pgrep -g "$pid" >/dev/null || break
      sleep 0.1
    done
    wait "$pid" 2>/dev/null
  done
  servers=()
}
trap 'stop_servers; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
cd "$work" || exit 2

# workerd, as the example's lock file pins it.
mkdir -p "$npm_folder"
if ! cmp -s "$edge/package-lock.json" "$npm_folder/package-lock.json" ||
  [ ! -x "$npm_folder/node_modules/.bin/workerd" ]; then
  cp "$edge/package.json" "$edge/package-lock.json" "$npm_folder/"
  (cd "$npm_folder" && npm ci --no-audit --no-fund) >npm.log 2>&1 || { cat npm.log; echo "FAIL: npm ci"; exit 1; }
fi
workerd=$npm_folder/node_modules/.bin/workerd

make_signers || { echo "FAIL: no certificates"; exit 1; }
mkdir files
"$python" "$tool" make 32 unsigned.exe $((3 << 20))
sign_as plain unsigned.exe files/setup.exe || { echo "FAIL: no signed installer"; exit 1; }
head -c 5000 /dev/urandom >files/plain.bin
head -c 300 files/setup.exe >files/damaged.exe

free_port() { "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# serve COMMAND PORT [ARGS...]: COMMAND (workerd serve CONFIG, or the
# example's serve) with ARGS on 127.0.0.1:PORT.
serve() {
  local command=$1 port=$2
  shift 2
  setsid $command --socket-addr "http=127.0.0.1:$port" "$@" >>workerd.log 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  cat workerd.log
  return 1
}
# The deployment: a fresh project with the package installed by npm, and
# workerd (linked from the installed one), the example's files copied in.
project=$work/project
npm_project "$package" "$project" || { echo "FAIL: no project with the package installed"; exit 1; }
ln -s "$npm_folder/node_modules/workerd" "$npm_folder/node_modules/@cloudflare" "$project/node_modules/"
cp "$edge/worker.js" "$edge/config.capnp" "$edge/package-modules" "$edge/serve" "$project/"
check_equal "package-modules in a project without the package: its own message" \
  "package-modules: no prodtag-stamp package in node_modules here or above $work:" \
  "$(cp "$edge/package-modules" "$work/" && env -u PRODTAG_NPM_PACKAGE "$work/package-modules" 2>&1 >/dev/null |
    cut -d ' ' -f 1-10)"
# A user's project has no PRODTAG_NPM_PACKAGE (scripts/test sets it for the other tests).
check "package-modules finds the package npm installed" env -u PRODTAG_NPM_PACKAGE "$project/package-modules"
check "the worker imports the package by its name" grep -q '^} from "prodtag-stamp";' "$project/worker.js"
port=$(free_port)
serve "$project/serve" "$port" --directory-path "origin=$work/files" || { echo "FAIL: workerd did not start"; exit 1; }
base=http://127.0.0.1:$port/download

# --- 200 downloads with distinct tags, 16 at a time ---
check_downloads "$base" 200

# --- ranges: resumed downloads and pieces equal the whole stamp ---
tag="PROD campaign resumed source test"
url="$base/setup.exe?campaign=resumed&source=test"
"$stamper" -o - files/setup.exe "$tag" >whole.exe
length=$(stat -c %s whole.exe)
check_equal "--length is the stamped length" "$length" "$("$stamper" --length files/setup.exe "$tag")"
curl -sS -f -o got.exe "$url"
check "a whole download equals -o -" cmp -s got.exe whole.exe
begin_case "resumed downloads equal the whole stamp"
signed_size=$(stat -c %s files/setup.exe)
for at in 1 100 216 217 220 400 65536 $((signed_size - 100)) $((length - 200)) $((length - 1)); do
  head -c "$at" whole.exe >part.exe
  curl -sS -f -C - -o part.exe "$url" || { case_failed "resumed at $at: curl failed"; continue; }
  cmp -s part.exe whole.exe || case_failed "resumed at $at differs"
done
end_case
begin_case "ranges equal the stamper's --range"
for range in 0-99 150-250 1000-1000 $((signed_size - 10))-$((signed_size + 10)) $((length - 50))- -77 0-; do
  curl -sS -f -r "$range" -o range.bin "$url" || { case_failed "$range: curl failed"; continue; }
  first=${range%-*} last=${range#*-}
  [ -z "$first" ] && first=$((length - last)) last=
  "$stamper" --range "$first-$last" -o - files/setup.exe "$tag" | cmp -s - range.bin || case_failed "$range differs"
done
end_case

# --- headers: HEAD, ETag, conditions, methods ---
# A raw request, for what curl would not send or would hide: the whole answer, headers and body.
raw() {  # raw METHOD TARGET [HEADER...]
  "$python" - "$port" "$@" <<'EOF'
import socket, sys
port, method, target, headers = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
s = socket.create_connection(("127.0.0.1", port))
s.sendall(f"{method} {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n".encode() +
          "".join(h + "\r\n" for h in headers).encode() + b"\r\n")
data = b""
while chunk := s.recv(65536):
    data += chunk
sys.stdout.buffer.write(data)
EOF
}
status_of() { head -n 1 "$1" | cut -d ' ' -f 2; }
header_of() { sed -n '/^\r$/q;p' "$1" | grep -i "^$2:" | head -n 1 | cut -d ' ' -f 2- | tr -d '\r'; }
body_of() { sed '1,/^\r$/d' "$1"; }
target="/download/setup.exe?campaign=resumed&source=test"
raw HEAD "$target" >head.txt
check_equal "HEAD: 200" 200 "$(status_of head.txt)"
check_equal "HEAD: Content-Length" "$length" "$(header_of head.txt content-length)"
check_equal "HEAD: no body" 0 "$(body_of head.txt | wc -c)"
etag=$(header_of head.txt etag)
check "HEAD: a strong ETag" test -n "$etag" -a "${etag#W/}" = "$etag"
check_equal "HEAD: Accept-Ranges" bytes "$(header_of head.txt accept-ranges)"
check_equal "HEAD: Content-Disposition" 'attachment; filename="setup.exe"' "$(header_of head.txt content-disposition)"
check_equal "HEAD: Last-Modified, the origin's" "$(LC_ALL=C date -u -r files/setup.exe '+%a, %d %b %Y %H:%M:%S GMT')" \
  "$(header_of head.txt last-modified)"
raw GET "$target" "If-None-Match: $etag" >answer.txt
check_equal "If-None-Match: 304" 304 "$(status_of answer.txt)"
raw GET "/download/setup.exe?campaign=other" "If-None-Match: $etag" >answer.txt
check_equal "another tag's ETag: 200" 200 "$(status_of answer.txt)"
raw GET "$target" "Range: bytes=$length-" >answer.txt
check_equal "past the end: 416" 416 "$(status_of answer.txt)"
check_equal "past the end: Content-Range" "bytes */$length" "$(header_of answer.txt content-range)"
raw GET "$target" "Range: bytes=0-9" "If-Range: \"stale\"" >answer.txt
check_equal "a stale If-Range: the whole file" "200 $length" \
  "$(status_of answer.txt) $(header_of answer.txt content-length)"
raw POST "$target" >answer.txt
check_equal "POST: 405" 405 "$(status_of answer.txt)"
curl -sS -f -o untagged.exe "$base/setup.exe"
check "no tag fields: the installer as it is" cmp -s untagged.exe files/setup.exe
curl -sS -f -o plain.bin "$base/plain.bin?campaign=plain"
check "an unsigned file: the stamper's bytes" cmp -s plain.bin <("$stamper" -o - files/plain.bin "PROD campaign plain")

# --- hostile tags and names: 400 or 404, text, and no byte of the file ---
begin_case "hostile requests answered before any byte"
long=$(printf 'x%.0s' $(seq 200))
while read -r want target; do
  raw GET "$target" >answer.txt
  got=$(status_of answer.txt)
  [ "$got" = "$want" ] || case_failed "$target: $got, not $want"
  header_of answer.txt content-type | grep -q '^text/plain' || case_failed "$target: not text"
  [ "$(body_of answer.txt | wc -c)" -lt 200 ] && ! body_of answer.txt | grep -qa 'MZ' ||
    case_failed "$target: the body holds more than a message"
done <<EOF
400 /download/setup.exe?campaign=a%0D%0AX-Injected:%201
400 /download/setup.exe?campaign=%22quoted%22
400 /download/setup.exe?campaign=a%20b
400 /download/setup.exe?campaign=$long
400 /download/setup.exe?campaign=caf%C3%A9
400 /download/setup.exe?campaign=%00
400 /download/setup.exe?campaign=
400 /download/setup.exe?campaign=a&campaign=b
400 /download/setup.exe?tag=PROD%20mine
400 /download/setup.exe?campaign=PROD
404 /download/..%2F..%2Fetc%2Fpasswd
404 /download/%2E%2E%2Fconfig.capnp
404 /download/../config.capnp
404 /download/.hidden
404 /download/a%00b
404 /download/setup.exe/
404 /download/
404 /download/missing.exe
404 /download/setup%20.exe
404 /files/setup.exe
500 /download/damaged.exe?campaign=a
EOF
end_case

# --- the table of requests that every server answers alike ---
run_request_table "$port" /download/setup.exe files/setup.exe

# --- a file replaced at the origin: prepared again, never the old plan or head over it ---
# The same size, other bytes among those kept from preparing (the DOS
# header's reserved words, before the CheckSum), a later Last-Modified.
cp files/setup.exe files/changing.exe
curl -sS -f -o /dev/null "$base/changing.exe?campaign=before"
cp unsigned.exe changed.exe
printf 'changed' | dd of=changed.exe bs=1 seek=40 conv=notrunc status=none
sign_as plain changed.exe replacement.exe || { echo "FAIL: no replacement"; exit 1; }
touch -d "@$(($(stat -c %Y files/changing.exe) + 10))" replacement.exe
check_equal "the replacement is as long" "$signed_size" "$(stat -c %s replacement.exe)"
mv replacement.exe files/changing.exe
begin_case "a file replaced at the origin: the new file's stamp, whole and resumed"
"$stamper" -o - files/changing.exe "PROD campaign after" >expected.exe
curl -sS -f -o got.exe "$base/changing.exe?campaign=after" || case_failed "curl failed"
cmp -s got.exe expected.exe || case_failed "not the new file's stamp"
verifies_cleanly got.exe 1 || case_failed "not verified"
head -c 100 expected.exe >part.exe
curl -sS -f -C - -o part.exe "$base/changing.exe?campaign=after" && cmp -s part.exe expected.exe || case_failed "resumed"
end_case

# The npm README's worker, as it is, in the example's config.
mkdir readme
awk '/^```js$/ { n++; inside = n == 2; next } /^```$/ { inside = 0 } inside' \
  "$project/node_modules/prodtag-stamp/README.md" >readme/worker.js
cp "$edge/config.capnp" "$edge/package-modules" readme/
readme/package-modules readme/package-modules.capnp "$project/node_modules/prodtag-stamp"
readme_port=$(free_port)
serve "$workerd serve $work/readme/config.capnp" "$readme_port" --directory-path "origin=$work/files" ||
  { echo "FAIL: workerd did not start with the README's worker"; exit 1; }
"$stamper" -o readme.exe files/setup.exe "PROD campaign 42"
check "the npm README's worker: the stamped installer" cmp -s readme.exe <(curl -sS "http://127.0.0.1:$readme_port/")
check "the npm README's worker: a range of it" cmp -s <(tail -c +1001 readme.exe | head -c 100000) \
  <(curl -sS -r 1000-100999 "http://127.0.0.1:$readme_port/")

# The example's serve is workerd itself: a kill of it (not of its group)
# leaves nothing running.
first_server=${servers[0]}
check_equal "the example's serve is workerd" "$(readlink -f "$npm_folder/node_modules/@cloudflare/workerd-linux-64/bin/workerd")" \
  "$(readlink -f "/proc/$first_server/exe")"
kill "$first_server"
gone() { ! pgrep -s "$first_server" >/dev/null; }
for _ in $(seq 100); do gone && break; sleep 0.1; done
check_equal "stopping the example leaves none of it running" "" "$(pgrep -a -s "$first_server")"
stop_servers

# --- the origin is asked for ranges only: a recording origin in front of the disk ---
# It also fails as its files' names say, on every read but those from byte 0
# (the one that prepares them): down- throws, failing- answers 500, short-
# gives a byte less than asked (and says so), lengthless- answers HEAD with
# no length, whole- answers with the whole file.
: >files/empty.bin
for fault in down failing short lengthless whole; do cp files/plain.bin "files/$fault-a.bin"; done
cat >"$project/recorder.js" <<'EOF'
const asked = [];
export default {
  async fetch(request, env) {
    const { pathname } = new URL(request.url);
    if (pathname === "/asked") return Response.json(asked.splice(0));
    asked.push(`${request.method} ${request.headers.get("Range") ?? "whole"}`);
    const answer = await env.disk.fetch(request);
    const fault = /^\/(down|failing|short|lengthless|whole)-/.exec(pathname)?.[1];
    if (!fault || request.headers.get("Range")?.startsWith("bytes=0-")) return answer;
    const headers = new Headers(answer.headers);
    if (fault === "lengthless" && request.method === "HEAD") headers.delete("Content-Length");
    else if (fault === "down" && request.method === "GET") throw new Error("the origin is down");
    else if (fault === "failing" && request.method === "GET") return new Response("failing", { status: 500 });
    else if (fault === "whole" && request.method === "GET") return env.disk.fetch(new Request(request.url));
    else if (fault === "short" && request.method === "GET") {
      const bytes = new Uint8Array(await answer.arrayBuffer()).slice(1);
      headers.set("Content-Length", String(bytes.length));
      return new Response(bytes, { status: answer.status, headers });
    }
    return new Response(answer.body, { status: answer.status, headers });
  },
};
EOF
"$python" - "$project/config.capnp" "$project/recorded.capnp" <<'EOF'
import sys
text = open(sys.argv[1]).read()
disk = '(name = "origin", disk = (path = "files", writable = false)),'
assert disk in text
text = text.replace(disk, '''(name = "origin", worker = (modules = [(name = "recorder.js", esModule = embed "recorder.js")],
      compatibilityDate = "2025-01-01", bindings = [(name = "disk", service = "disk")])),
    (name = "disk", disk = (path = "files", writable = false)),''')
text = text.replace('sockets = [', 'sockets = [(name = "recorder", address = "127.0.0.1:1", http = (), service = "origin"), ')
open(sys.argv[2], "w").write(text)
EOF
port=$(free_port) recorder=$(free_port)
serve "$workerd serve $project/recorded.capnp" "$port" --socket-addr "recorder=127.0.0.1:$recorder" --directory-path "disk=$work/files" ||
  { echo "FAIL: workerd did not start with the recording origin"; exit 1; }
base=http://127.0.0.1:$port/download
asked() { curl -sS "http://127.0.0.1:$recorder/asked"; }
curl -sS -f -o /dev/null "$base/setup.exe?campaign=first"
first=$(asked)
check "preparing: a HEAD and ranges, never the whole file" \
  "$python" -c 'import json, sys; a = json.loads(sys.argv[1]); sys.exit(not (a[0] == "HEAD whole" and all(x == "HEAD whole" or x.startswith("GET bytes=") for x in a)))' "$first"
curl -sS -f -r 1000-1999 -o /dev/null "$base/setup.exe?campaign=again"
check_equal "a range of a prepared file: that range alone" '["GET bytes=1000-1999"]' "$(asked)"
# The CheckSum and the directory entry's Size are patched in the first
# bytes: what lies before them was kept from preparing, and the origin is
# asked once, from after them, its answer proving the kept bytes current.
curl -sS -f -o /dev/null "$base/setup.exe?campaign=again"
check "a whole download of a prepared file: one range, from after the patched head" \
  "$python" -c 'import json, re, sys; a = json.loads(sys.argv[1]); m = len(a) == 1 and re.fullmatch(r"GET bytes=(\d+)-(\d+)", a[0]); sys.exit(not (m and 0 < int(m[1]) < 1024))' "$(asked)"
curl -sS -f -r 0-99 -o /dev/null "$base/setup.exe?campaign=again"
check_equal "a range inside the kept head: still asked of the origin" '["GET bytes=0-99"]' "$(asked)"
curl -sS -f -r "-20" -o /dev/null "$base/setup.exe?campaign=again"
check_equal "the stamp's own end: nothing from the origin" '[]' "$(asked)"
curl -sS -o /dev/null "$base/setup.exe?campaign=a%0D%0A"
check_equal "a refused tag: nothing from the origin" '[]' "$(asked)"
begin_case "an empty file, and an origin that fails: answered before any byte, failures logged"
long_query="campaign=$(printf 'x%.0s' $(seq 32))&source=$(printf 'y%.0s' $(seq 32))"
while read -r want size file range query; do
  [ "$range" = - ] && range=
  [ "$query" = - ] && query=
  got=$(curl -sS ${range:+-r "$range"} -o /dev/null -w '%{http_code} %{size_download}' "$base/$file?$query" 2>&1)
  [ "$got" = "$want $size" ] || case_failed "$file $range $query: $got, not $want $size"
  [ "$want" != 500 ] || grep -q "^$file: " workerd.log || case_failed "$file: not logged"
done <<EOF
200 0 empty.bin - -
416 0 empty.bin -5 -
200 101 empty.bin - $long_query
500 27 down-a.bin 1000-1999 campaign=a
500 27 failing-a.bin 1000-1999 campaign=a
503 54 short-a.bin 1000-1999 campaign=a
500 27 lengthless-a.bin - campaign=a
500 27 whole-a.bin 1000-1999 campaign=a
EOF
end_case
summary
