#!/usr/bin/env bash
# Two clean builds of the same source, in folders of different names and
# depths, one after the other and under different umasks, give byte-identical
# programs, WebAssembly and packages (the npm package's too). The second is
# made on another file system where there is one (/dev/shm), which lists a
# folder's files in another order.
#   tests/reproducible.sh
set -eu
source=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
other=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && other=$(mktemp -d /dev/shm/prodtag.XXXXXX)
trap 'rm -rf "$work" "$other"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}

build() {  # build FOLDER UMASK [DATE]: the source's files copied there (dated DATE), then packaged
  mkdir -p "$1"
  (cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar cf -) | tar xf - -C "$1"
  [ -z "${3:-}" ] || find "$1" -exec touch -d "$3" {} +
  (cd "$1" && umask "$2" && scripts/package --no-setup >/dev/null)
}
# An old checkout, whose files are older than the commit, and a new one.
build "$work/one" 022 "2001-02-03 04:05:06"
sleep 1  # a later second, so that nothing can take the clock's time
two=$other/second/build/in/a/much/deeper/folder
build "$two" 002

status=0
for name in build/package/release/prodtag build/package/windows/prodtag.exe \
  build/package/wasm/npm/dist/prodtag_stamp.wasm $(cd "$work/one" && ls build/packages/*); do
  if cmp -s "$work/one/$name" "$two/$name"; then
    echo "identical: $name"
  else
    echo "DIFFERENT: $name"
    status=1
  fi
done
echo "SHA256SUMS of both builds:"
cat "$work/one/build/packages/SHA256SUMS"

# Signing is an option of the same script: the ZIP's program then carries a
# signature that verifies.
. "$source/tests/throwaway_cert.sh"
mkdir "$work/cert"
make_certificate "$work/cert"
(cd "$work/one" && scripts/package --no-setup >/dev/null)
mkdir "$work/signed"
(cd "$work/signed" && cmake -E tar xf "$work"/one/build/packages/*.zip)
if osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$work"/signed/*/prodtag.exe >/dev/null 2>&1; then
  echo "signed: the ZIP's prodtag.exe verifies"
else
  echo "SIGNING FAILED: the ZIP's prodtag.exe does not verify"
  status=1
fi
exit $status
