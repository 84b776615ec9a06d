#!/usr/bin/env bash
# The serving example (examples/serve) on loopback: gunicorn's gthread worker
# behind nginx, as the example configures them, each on a free port of
# 127.0.0.1, nginx as this user with a prefix of its own. Downloads with
# distinct tags, 16 at a time, verify and read back and equal the stamper's
# bytes; resumed ranges, HEAD, ETag and 304, hostile tags and names, clients
# that stall or go away, through nginx and straight to gunicorn.
#   serve.sh STAMPER PRODTAG SHARED_LIBRARY
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2") library=$(realpath "$3")
tests=$(dirname "$(realpath "$0")")
example=$(dirname "$tests")/examples/serve
. "$tests/checks.sh"
. "$tests/signatures.sh"
. "$tests/servers.sh"
. "$tests/held_calls.sh"
. "$tests/request_table.sh"
need_signing_tools
for needed in curl gunicorn nginx ps pgrep setsid; do
  need "$needed" "no $needed"
done
skip_sanitized_library "$library"
need_package_tools
export LC_ALL=C.UTF-8
work=$(mktemp -d)
chmod 755 "$work"
trap 'stop_servers; rm -rf "$work"' EXIT
cd "$work" || exit 2
clients() { "$python" "$tests/serve_clients.py" "$@"; }
make_signers || { echo "FAIL: no certificates"; exit 1; }
install_package "$library" "$work/package" || { echo "FAIL: the Python package did not install"; exit 1; }

# The served folder: a signed installer of 3 MB, a big sparse file that no
# socket buffer holds whole, and what must not be served.
mkdir files sub
"$python" "$tool" make 32 unsigned.exe 3000000
sign_as plain unsigned.exe files/setup.exe
truncate -s 64M files/big.bin
make_refused_names files
listing() { (cd files && find . -printf '%p %s %T@\n' | sort); }
listing >listing.before

# gunicorn on a Unix socket for nginx and on a port of its own; nginx on another.
direct=$(clients port) proxied=$(clients port)
export PRODTAG_SERVE_FOLDER=$work/files PRODTAG_SERVE_SEND_TIMEOUT=1
export PRODTAG_SERVE_WORKERS=2
export PRODTAG_SERVE_BIND=unix:$work/gunicorn.sock,127.0.0.1:$direct
setsid gunicorn -c "$example/gunicorn.conf.py" >gunicorn.log 2>&1 &
servers+=($!)
mkdir nginx
"$example/write-nginx-conf" nginx "127.0.0.1:$proxied" gunicorn.sock
setsid nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" >nginx.log 2>&1 &
servers+=($!)
up() { curl -s -o /dev/null "http://127.0.0.1:$1/setup.exe"; }
both_up() { up "$direct" && up "$proxied"; }
if ! eventually 30 both_up; then
  echo "FAIL: the servers did not start"
  cat gunicorn.log nginx.log nginx/error.log
  exit 1
fi
processes() { ps -o pid= --sid "${servers[0]},${servers[1]}" | sort; }
# Settled: each of gunicorn's workers started (the first to boot answers
# alone), and no other process forked between two looks (nginx forks its
# workers at once).
settled() {
  [ "$(pgrep -c -P "${servers[0]}")" = "$PRODTAG_SERVE_WORKERS" ] || return 1
  processes >processes.before
  sleep 0.2
  same_processes
}
same_processes() { cmp -s processes.before <(processes); }
eventually 30 settled || { echo "FAIL: the servers did not settle"; ps -f --sid "${servers[0]},${servers[1]}"; exit 1; }
ports=("$proxied" "$direct")
name_of() { [ "$1" = "$proxied" ] && echo nginx || echo gunicorn; }

# ask PORT QUERY RANGE: a GET of setup.exe ('-': no query, no Range), its
# headers in answer.headers and its body in answer.body.
ask() {
  local url="http://127.0.0.1:$1/setup.exe" range=()
  [ "$2" = - ] || url+="?$2"
  [ "$3" = - ] || range=(-H "Range: $3")
  curl -sS -g "${range[@]}" -D answer.headers -o answer.body "$url"
}
header() { sed -n "s/^$1: *//Ip" answer.headers | tr -d '\r'; }
# refused: the last answer is a 400 for the tag, with no header of the query's.
refused() {
  grep -q "^HTTP/1.1 400" answer.headers && ! grep -qi "injected" answer.headers && grep -q "^Bad tag" answer.body
}
# stamped TAG: the stamper's file for TAG ('-': the file as it is).
stamped() {
  [ "$1" = - ] && { echo files/setup.exe; return; }
  local file
  file=table/$(printf '%s' "$1" | md5sum | cut -c 1-16).exe
  [ -e "$file" ] || "$stamper" -o "$file" files/setup.exe "$1"
  echo "$file"
}
# run_table PORT: each row of tests/request_cases.tsv (its header says what
# the columns are) asked of PORT.
run_table() {
  local via query range status tag span length want first last
  via=$(name_of "$1")
  mkdir -p table
  while IFS=$'\t' read -r query range status tag span; do
    [[ -z $query || $query == "#"* ]] && continue
    if [[ $range == *LENGTH* ]]; then
      ask "$1" "$query" -
      range=${range//LENGTH/$(header Content-Length)}
    fi
    ask "$1" "$query" "$range"
    begin_case "$via: ?$query Range $range"
    grep -q "^HTTP/1.1 $status " answer.headers || case_failed "$(head -n 1 answer.headers)"
    case $status in
      200)
        cmp -s "$(stamped "$tag")" answer.body || case_failed "not the file stamped with '$tag'"
        ;;
      206)
        want=$(stamped "$tag")
        length=$(stat -c %s "$want")
        span=${span//END/$((length - 1))}
        first=$((${span%%:*})) last=$((${span#*:}))
        cmp -s <(tail -c "+$((first + 1))" "$want" | head -c "$((last - first + 1))") answer.body ||
          case_failed "not bytes $first-$last of the file stamped with '$tag'"
        [ "$(header Content-Range)" = "bytes $first-$last/$length" ] ||
          case_failed "Content-Range: $(header Content-Range)"
        ;;
      416)
        ask "$1" "$query" -
        length=$(header Content-Length)
        ask "$1" "$query" "$range"
        [ "$(header Content-Range)" = "bytes */$length" ] || case_failed "Content-Range: $(header Content-Range)"
        ;;
      400)
        refused || case_failed "a header of the query's, or the body: $(head -c 100 answer.body)"
        ;;
    esac
  done <"$tests/request_cases.tsv"
  end_case
}

# Downloads with distinct tags, 16 at a time: 200 through nginx, 48 straight
# to gunicorn. Each verifies, reads back as its tag and is the stamper's file.
mkdir got want
{
  for i in $(seq 200); do echo "$proxied c$i s$((i % 7))"; done
  for i in $(seq 201 248); do echo "$direct c$i s$((i % 7))"; done
} >downloads
xargs -P16 -L1 sh -c 'curl -sS -f -o "got/$2-$3.exe" "http://127.0.0.1:$1/setup.exe?campaign=$2&source=$3"' _ \
  <downloads
while read -r port campaign source; do
  tag="PROD campaign $campaign source $source" file=got/$campaign-$source.exe
  begin_case "download $campaign through $(name_of "$port")"
  "$stamper" -o "want/$campaign.exe" files/setup.exe "$tag"
  cmp -s "want/$campaign.exe" "$file" || case_failed "not the stamper's bytes"
  osslsigncode verify -CAfile cert/cert.pem -in "$file" >verify.log 2>&1 || case_failed "does not verify"
  rm -f tag.txt
  "$prodtag" "$file" tag.txt && holds tag.txt "$tag"$'\r\n' || case_failed "reads back as $(cat tag.txt)"
done <downloads
end_case

tag="PROD campaign 7 source web" query="campaign=7&source=web"
"$stamper" -o want.exe files/setup.exe "$tag"
length=$("$stamper" --length files/setup.exe "$tag")
for port in "${ports[@]}"; do
  via=$(name_of "$port") url="http://127.0.0.1:$port/setup.exe?$query"

  # Resumed: a range, then the rest; a suffix; past the end; malformed and
  # multiple ranges give the whole file.
  third=$((length / 3))
  curl -sS -r "0-$((third - 1))" -o part1 "$url"
  curl -sS -r "$third-" -o part2 -D part2.headers "$url"
  check "$via: a range, then the rest, is the stamp" cmp -s want.exe <(cat part1 part2)
  check "$via: 206 with Content-Range" grep -qi "^Content-Range: bytes $third-$((length - 1))/$length" part2.headers
  check "$via: a suffix range" cmp -s <(tail -c 1000 want.exe) <(curl -sS -r -1000 "$url")
  check "$via: a range ending past the end" cmp -s <(tail -c +$((length - 99)) want.exe) \
    <(curl -sS -r "$((length - 100))-$((length + 5000))" "$url")
  curl -sS -r "$length-" -D past.headers -o past.body "$url"
  check "$via: a range past the end is 416" grep -q "^HTTP/1.1 416" past.headers
  check "$via: 416 gives the length" grep -qi "^Content-Range: bytes \*/$length" past.headers

  # The table of requests that every server answers alike (malformed and
  # multiple ranges among them).
  run_table "$port"

  # HEAD: the length, and nothing after the headers, refusals' included.
  while read -r target want; do
    check_equal "$via: HEAD $target" "$want" "$(clients head "$port" "$target")"
  done <<EOF
/setup.exe?$query HTTP/1.1 200 OK content-length=$length body=0
/nosuch HTTP/1.1 404 Not Found content-length=13 body=0
/setup.exe?other=1 HTTP/1.1 400 Bad Request content-length=60 body=0
EOF

  # The ETag is the file's and the tag's: 304 for it, a 200 for another
  # tag's or for a file changed since; If-Range of another version ignores
  # the range.
  etag=$(curl -sS -o /dev/null -D - "$url" | sed -n 's/^ETag: *//Ip' | tr -d '\r')
  other=$(curl -sS -o /dev/null -D - "http://127.0.0.1:$port/setup.exe?campaign=8" | sed -n 's/^ETag: *//Ip' | tr -d '\r')
  plain_etag=$(curl -sS -o /dev/null -D - "http://127.0.0.1:$port/setup.exe" | sed -n 's/^ETag: *//Ip' | tr -d '\r')
  check "$via: a strong ETag" eval '[[ $etag =~ ^\"[0-9a-f]{32}\"$ ]]'
  check "$via: another tag's ETag differs" test "$etag" != "$other" -a "$etag" != "$plain_etag"
  check_equal "$via: If-None-Match of it is 304, empty" "304 0" \
    "$(curl -sS -H "If-None-Match: \"x\", $etag" -o /dev/null -w '%{http_code} %{size_download}' "$url")"
  check_equal "$via: If-None-Match of another tag's is 200" "200 $length" \
    "$(curl -sS -H "If-None-Match: $other" -o /dev/null -w '%{http_code} %{size_download}' "$url")"
  check_equal "$via: If-Range of its ETag keeps the range" "206 10" \
    "$(curl -sS -r 0-9 -H "If-Range: $etag" -o /dev/null -w '%{http_code} %{size_download}' "$url")"
  check_equal "$via: If-Range of another ETag gives the whole file" "200 $length" \
    "$(curl -sS -r 0-9 -H "If-Range: $other" -o /dev/null -w '%{http_code} %{size_download}' "$url")"

  # Without tag fields: the signed file as it is.
  check "$via: no tag is the file as it is" cmp -s files/setup.exe <(curl -sS "http://127.0.0.1:$port/setup.exe")
  check "$via: a range of it" cmp -s <(head -c 5000 files/setup.exe) \
    <(curl -sS -r 0-4999 "http://127.0.0.1:$port/setup.exe")

  # Hostile tags the table lacks: 400 before anything, nothing run, no
  # header of theirs.
  for hostile in "campaign=a%0aX-Injected:1" "campaign=%22q%22" "campaign=%24(touch%20$work/ran)" \
    "campaign=%60touch%20$work/ran%60" "campaign=a;touch%20ran"; do
    ask "$port" "$hostile" -
    begin_case "$via: hostile query $hostile"
    refused || case_failed "$(head -n 1 answer.headers)"
  done
  end_case
  check "$via: no hostile tag ran anything" test ! -e "$work/ran" -a ! -e "$work/files/ran"

  # Names: only plain files right in the folder (nginx itself refuses a
  # path that climbs out of its root, or a NUL, with 400).
  for name in nosuch %2e%2e%2foutside.txt:400 ..%2foutside.txt:400 %2Fetc%2Fpasswd link.txt inner-link.exe folder \
    folder%2f..%2fsetup.exe fifo .hidden.exe %2esetup.exe setup.exe%00:400 "setup.exe%2f" ""; do
    want=404
    [ "$port" = "$proxied" ] && [[ $name == *:* ]] && want=${name#*:}
    name=${name%:*}
    check_equal "$via: name '$name'" "$want" \
      "$(curl -sS --path-as-is -o /dev/null -w '%{http_code}' --max-time 5 "http://127.0.0.1:$port/$name")"
  done
  for method in POST PUT DELETE OPTIONS; do
    check_equal "$via: $method is 405" 405 \
      "$(curl -sS -X "$method" -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/setup.exe")"
  done
done
check "the folder is as it was" cmp -s listing.before <(listing)

# Clients that go away or take nothing. nginx holds what it relays in memory:
# while slow clients download, none of its descriptors is a temp file.
for port in "${ports[@]}"; do
  slow=()
  rm -f slow*.part
  for i in $(seq 4); do
    curl -s --limit-rate 500k --max-time 1.5 -o "slow$i.part" "http://127.0.0.1:$port/big.bin?campaign=slow$i" &
    slow+=($!)
  done
  # Under way: each has had bytes.
  under_way() { for i in $(seq 4); do [ -s "slow$i.part" ] || return 1; done; }
  eventually 20 under_way
  if [ "$port" = "$proxied" ]; then
    nginx_workers=$(pgrep -P "${servers[1]}")
    check "nginx: no temp file while clients are slow" \
      not eval 'for p in $nginx_workers; do ls -l /proc/$p/fd; done 2>/dev/null | grep -q /temp/'
  fi
  wait "${slow[@]}"
  for i in $(seq 4); do
    check_equal "$(name_of "$port"): a client that closes after the headers" "HTTP/1.1 200 OK" \
      "$(clients drop "$port" "/big.bin?campaign=drop$i")"
  done
done
# A client that takes nothing: gunicorn ends its download once a send has
# waited the send timeout (1 s here) in vain, instead of keeping the thread.
check "gunicorn: a stalled client's download is ended" eval \
  '[[ $(clients stall "$direct" "/big.bin?campaign=stall" 6) == "ended early"* ]]'
check "gunicorn: says why" grep -q "download of '/big.bin' ended: the client took nothing for 1 s" gunicorn.log

# Left behind, once the servers have let go of the clients: no process, no
# descriptor of a served file but the prepared one of each worker, no temp
# file; and the servers still answer.
at_most_prepared() { [ "$(ls -l "/proc/$1/fd" | grep -c "/files/$2\$")" -le 1 ]; }
check "the same processes" eventually 20 same_processes
same_processes || { diff processes.before <(processes); ps -f --sid "${servers[0]},${servers[1]}"; }
for pid in $(pgrep -P "${servers[0]}"); do
  for file in setup.exe big.bin; do
    check "worker $pid: at most the prepared descriptor of $file" eventually 20 at_most_prepared "$pid" "$file"
  done
done
check "nginx's temp folders are empty" test -z "$(find nginx/temp -type f)"
check "the folder is still as it was" cmp -s listing.before <(listing)
for port in "${ports[@]}"; do
  check "$(name_of "$port"): still serves" cmp -s want.exe <(curl -sS "http://127.0.0.1:$port/setup.exe?$query")
done

# A new file put in the name's place is prepared again.
"$python" "$tool" make 32 unsigned2.exe 2000000
sign_as plain unsigned2.exe new.exe
mv new.exe files/setup.exe
"$stamper" -o want2.exe files/setup.exe "$tag"
for port in "${ports[@]}"; do
  for _ in 1 2 3; do  # each worker in turn
    check "$(name_of "$port"): a replaced file is stamped anew" cmp -s want2.exe \
      <(curl -sS "http://127.0.0.1:$port/setup.exe?$query")
  done
done

# Written over in place by another build of the same size, its modification
# time put back (touch -d): device, inode, size and time are those of the
# file prepared, the bytes are not. Stamped anew, never the old plan (its
# CheckSum, its signature) over the new bytes.
cp unsigned2.exe unsigned3.exe
printf 'another build' | dd of=unsigned3.exe bs=1 seek=100000 conv=notrunc status=none
sign_as plain unsigned3.exe other.exe
check "another build of the same size" test "$(stat -c %s other.exe)" = "$(stat -c %s files/setup.exe)"
touch -r files/setup.exe time.ref
cat other.exe >files/setup.exe
touch -r time.ref files/setup.exe
"$stamper" -o want2.exe files/setup.exe "$tag"
for port in "${ports[@]}"; do
  for _ in 1 2 3; do
    check "$(name_of "$port"): a file written over in place is stamped anew" cmp -s want2.exe \
      <(curl -sS "http://127.0.0.1:$port/setup.exe?$query")
  done
done

# A deleted file's prepared descriptor goes too (each worker looks at most
# once a second, on a request).
cp files/setup.exe files/old.exe
for _ in 1 2 3; do curl -sS -o /dev/null "http://127.0.0.1:$direct/old.exe?$query"; done
rm files/old.exe
held() { for pid in $(pgrep -P "${servers[0]}"); do ls -l "/proc/$pid/fd"; done | grep -c "/files/old.exe (deleted)"; }
# let_go: no worker holds it, each asked again (it looks on a request).
let_go() {
  [ "$(held)" = 0 ] && return 0
  curl -sS -o /dev/null "http://127.0.0.1:$direct/setup.exe"
  false
}
check "a deleted file: no worker keeps its descriptor" eventually 30 let_go

# gunicorn's own TLS: the body goes through the TLS socket, not around it.
tls=$(clients port)
PRODTAG_SERVE_BIND=127.0.0.1:$tls setsid gunicorn -c "$example/gunicorn.conf.py" --workers 1 \
  --certfile cert/tsa.pem --keyfile cert/tsa.key >tls.log 2>&1 &
servers+=($!)
eventually 30 curl -sk -o /dev/null "https://127.0.0.1:$tls/" || echo "FAIL: gunicorn over TLS did not start"
check "gunicorn over TLS: the stamper's bytes" cmp -s want2.exe <(curl -sSk "https://127.0.0.1:$tls/setup.exe?$query")
check "gunicorn over TLS: a stalled client's download is ended" eval \
  '[[ $(clients stall "$tls" "/big.bin?campaign=stall" 4 tls) == "ended early"* ]]'

# run, failing before nginx starts (a temporary folder that write-nginx-conf
# refuses), still stops its gunicorn and removes its state.
mkdir "$work/tmp+"
TMPDIR=$work/tmp+ setsid "$example/run" files "$(clients port)" >run.log 2>&1 &
servers+=($!)
wait "${servers[-1]}"
nothing_left() { test -z "$(ps -o pid= --sid "$1")$(ls -A "$2")"; }
check "run, failing: nothing left behind" eventually 20 nothing_left "${servers[-1]}" "$work/tmp+"

# run_failing WHY MESSAGE PORT [VARIABLE=VALUE...]: run, its server not
# starting, fails with MESSAGE, never says it serves and leaves nothing
# behind (it kept the other server up, said "serving" and waited).
run_failing() {
  local why=$1 message=$2 port=$3 tmp
  shift 3
  tmp=$(mktemp -d "$work/run.XXXXXX")
  env "$@" TMPDIR="$tmp" setsid timeout 60 "$example/run" files "$port" >run.log 2>&1 &
  servers+=($!)
  wait "${servers[-1]}"
  check_equal "run, $why: status" 1 "$?"
  check "run, $why: says so" grep -q "^$example/run: $message" run.log
  check "run, $why: never says it serves" not grep -q "^serving" run.log
  check "run, $why: nothing left behind" eventually 20 nothing_left "${servers[-1]}" "$tmp"
}
run_failing "gunicorn not booting (the Python package not installed)" "gunicorn did not start" "$(clients port)" \
  PYTHONPATH="$work/no/site"
run_failing "nginx not starting (its port taken)" "nginx did not start" "$proxied"
# run, starting: serves once it says so, and Ctrl-C (or TERM) stops it all.
tmp=$(mktemp -d "$work/run.XXXXXX") port=$(clients port)
TMPDIR=$tmp setsid "$example/run" files "$port" >run.log 2>&1 &
servers+=($!)
says_serving() { grep -q "^serving" run.log; }
check "run: says it serves" eventually 30 says_serving
check "run, once it says so: serves" cmp -s want2.exe <(curl -sS "http://127.0.0.1:$port/setup.exe?$query")
kill -TERM "${servers[-1]}"
check "run, stopped: nothing left behind" eventually 20 nothing_left "${servers[-1]}" "$tmp"

# Under a server without gunicorn's socket: chunks read with pread, the same
# bytes, no descriptor left but the prepared file's.
size2=$(stat -c %s want2.exe)
while read -r range first count; do
  clients wsgi "$example" "$work/files" "/setup.exe?$query" "${range#-}" >fallback.body 2>fallback.log
  check "without a socket, Range '$range': the bytes" cmp -s <(tail -c "+$first" want2.exe | head -c "$count") \
    fallback.body
  check "without a socket, Range '$range': one descriptor kept" grep -q "descriptors=1$" fallback.log
done <<EOF
- 1 $size2
bytes=100-199999 101 199900
bytes=-70 $((size2 - 69)) 70
EOF

# The file failing to be read (strace fails its Nth pread with EIO): while
# it is prepared, the library's READ_FAILED (its first pread, a look past
# the end, may fail unseen), or for the body's first chunk, a 503 before any
# header; for a later chunk, the body cut short, as the server then ends the
# connection.
if can_inject; then
  while read -r target when want; do
    traced -o /dev/null -P "$work/files/setup.exe" -e trace=pread64 -e inject="pread64:error=EIO:when=$when" \
      "$python" "$tests/serve_clients.py" wsgi "$example" "$work/files" "$target" >failed.body 2>failed.log
    check_equal "the read of $target failing at pread $when" "$want" "$(tail -n 1 failed.log)"
  done <<EOF
/setup.exe?$query 2 503 Service Unavailable descriptors=0
/setup.exe 1 503 Service Unavailable descriptors=0
/setup.exe 2 200 OK descriptors=0 ended: [Errno 5] Input/output error
EOF
  check "the read failing at pread 2: the first chunk alone" test "$(stat -c %s failed.body)" = $((1 << 20))
else
  skip "a failing read: strace cannot inject here"
fi

if [ "$failed" != 0 ]; then
  echo "-- gunicorn.log"; tail -n 20 gunicorn.log
  echo "-- nginx error.log"; tail -n 20 nginx/error.log
fi
summary
