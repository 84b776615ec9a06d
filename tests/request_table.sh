# The table of requests that every server answers alike
# (tests/request_cases.tsv; its header says what the columns are), asked of a
# server on loopback; sourced after checks.sh, with $stamper, $python and
# $tests set (check_downloads: signatures.sh too, and $prodtag).

# fetch_to PORT TARGET RANGE BODY: prints the status, Content-Range and type, split by tabs (no-length for
# a body whose length was not stated); the body into BODY.
fetch_to() {
  "$python" - "$@" <<'EOF'
import http.client, sys
port, target, range_, body = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
connection = http.client.HTTPConnection("127.0.0.1", port)
connection.putrequest("GET", target, skip_accept_encoding=True)
if range_:
    connection.putheader("Range", range_)
connection.endheaders()
answer = connection.getresponse()
data = answer.read()
open(body, "wb").write(data)
# Stated before the body, never sent in chunks.
if answer.getheader("Content-Length") != str(len(data)):
    print("no-length")
    sys.exit()
print(answer.status, answer.getheader("Content-Range", "-"), answer.getheader("Content-Type", "-").split(";")[0], sep="\t")
EOF
}

# run_request_table PORT PATH FILE: each row asked of 127.0.0.1:PORT for
# PATH (the served file's), FILE being that file on disk: the statuses,
# ranges and bytes, as the stamper makes them. Works in the current folder.
run_request_table() {
  local request_port=$1 request_path=$2 served=$3
  local query range status tag span target made whole got content_range type what first last
  # The tag each query makes, as the table's stamped rows give it (its 416 rows name none).
  local -A tag_of_query
  while IFS=$'\t' read -r query _ _ tag _; do
    [ "$tag" = - ] || tag_of_query[$query]=$tag
  done < <(grep -v '^#' "$tests/request_cases.tsv")
  at() { case $1 in END) echo $((whole - 1)) ;; END-*) echo $((whole - 1 - ${1#END-})) ;; *) echo "$1" ;; esac; }
  begin_case "the table of requests: the statuses, ranges and bytes of every server"
  while IFS=$'\t' read -r query range status tag span; do
    target=$request_path
    [ "$query" = - ] || target="$target?$query"
    made=${tag_of_query[$query]:-}
    if [ -n "$made" ]; then whole=$("$stamper" --length "$served" "$made"); else whole=$(stat -c %s "$served"); fi
    [ "$range" = - ] && range=
    range=${range//LENGTH/$whole}
    IFS=$'\t' read -r got content_range type < <(fetch_to "$request_port" "$target" "$range" body.bin)
    what="$query $range"
    [ "$got" = "$status" ] || { case_failed "$what: $got, not $status"; continue; }
    if [ "$status" = 400 ]; then
      [ "$type" = text/plain ] && [ "$(wc -c <body.bin)" -lt 200 ] || case_failed "$what: not a short text"
      continue
    fi
    if [ "$status" = 416 ]; then
      [ "$content_range" = "bytes */$whole" ] || case_failed "$what: $content_range"
      continue
    fi
    first=0 last=$((whole - 1))
    if [ "$status" = 206 ]; then
      first=$(at "${span%%:*}") last=$(at "${span#*:}")
      [ "$content_range" = "bytes $first-$last/$whole" ] || case_failed "$what: $content_range"
    fi
    if [ "$tag" = - ]; then
      tail -c +$((first + 1)) "$served" | head -c $((last - first + 1)) >expected.bin
    else
      "$stamper" --range "$first-$last" -o expected.bin "$served" "$tag"
    fi
    cmp -s body.bin expected.bin || case_failed "$what: not the stamper's bytes"
  done < <(grep -v '^#' "$tests/request_cases.tsv")
  end_case
}

# check_downloads BASE COUNT: COUNT downloads of files/setup.exe from the
# server at BASE, each with a tag of its own, 16 at a time: each the
# stamper's bytes, verified by osslsigncode, its tag read back by prodtag.
check_downloads() {
  local base=$1 count=$2 i tag
  mkdir -p got
  seq 0 $((count - 1)) | xargs -P16 -I{} curl -sS -f -o got/{}.exe "$base/setup.exe?campaign=c{}&source=s.{}"
  begin_case "$count downloads: the stamper's bytes, verified by osslsigncode, the tag read back"
  for i in $(seq 0 $((count - 1))); do
    tag="PROD campaign c$i source s.$i"
    cmp -s <("$stamper" -o - files/setup.exe "$tag") "got/$i.exe" ||
      { case_failed "download $i differs from the stamper's"; continue; }
    verifies_cleanly "got/$i.exe" 1 || case_failed "download $i: not verified"
    rm -f tag.txt
    "$prodtag" "got/$i.exe" tag.txt && holds tag.txt "$tag"$'\r\n' || case_failed "download $i: not read back"
    rm "got/$i.exe"
  done
  end_case
}

# make_refused_names FOLDER: beside FOLDER/setup.exe, what no server may
# serve from FOLDER: symbolic links out of it and within it, a folder, a
# FIFO and a dot file (and outside.txt, the secret a link leads to).
make_refused_names() {
  echo secret >outside.txt
  ln -s ../outside.txt "$1/link.txt"
  ln -s setup.exe "$1/inner-link.exe"
  mkdir "$1/folder"
  mkfifo "$1/fifo"
  cp "$1/setup.exe" "$1/.hidden.exe"
}
