#!/usr/bin/env bash
# Names on Windows NT arrive as the caller meant them, with or without the
# manifest's UTF-8 code page, and are never changed into other names:
#   - a Unicode caller (CreateProcessW): characters outside the ANSI code
#     page, which the system's ANSI command line would replace by look-alikes
#     (A for a macron A, a backslash for a fullwidth one, a double quote for a
#     fullwidth one, ? for the rest);
#   - callers in code pages 1252 and 932 (CreateProcessA): their bytes are
#     the characters of their code page;
#   - a surrogate without its partner in the command line: refused;
#   - paths of 300 and 1000 characters, in every form that the system
#     rewrites (relative, "..", ".", slashes), which the \\?\ form of a long
#     path does not take.
#   windows_names.sh PROGRAM.exe PLAIN.exe SPAWN.exe
# PLAIN.exe is the program without its manifest, in the ANSI code page.
set -u
. "$(dirname "$0")/checks.sh"
program=$(realpath "$1") plain=$(realpath "$2") spawn=$(realpath "$3")
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cases=0

# fresh: a new empty folder to work in.
fresh() {
  cases=$((cases + 1))
  mkdir "$root/$cases" && cd "$root/$cases" || exit 2
}

# start MODE LINE [ENV...]: the program started with exactly this command
# line. MODE -w: LINE is UTF-8 text, given to CreateProcessW; -u: LINE is
# hex of UTF-16LE units, given to CreateProcessW; -a: LINE's bytes, given to
# CreateProcessA. Sets status, out and err.
start() {
  local mode=$1 line=$2 encoded
  shift 2
  case $mode in
    -u) encoded=$line ;;
    -a) encoded=$(printf '%s' "$line" | hex); mode= ;;
    *) encoded=$(printf '%s' "$line" | hex) ;;
  esac
  env "$@" wine "$spawn" $mode "$encoded" </dev/null >"$root/out" 2>"$root/err"
  status=$?
  err=$(cat "$root/err")
}

# outcome NAME STATUS [MESSAGE]: the status, and on standard error nothing
# or the one error line.
outcome() {
  local want=
  [ "$#" -gt 2 ] && want="Error: $3"$'\r'
  check "$1: status $status, want $2; stderr [$err], want [$want]" [ "$status:$err" = "$2:$want" ]
}

# files: the names in the folder, one per line, sorted.
files() { find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort; }

for exe in "$plain" "$program"; do
  x=$(basename "$exe" .exe)
  # --- a Unicode caller: what the system's best fit would turn into others ---
  fresh
  make_input in.bin "PROD macron"
  printf 'unrelated' >Abc.txt
  start -w "\"$exe\" in.bin Ābc.txt"
  outcome "$x: a tag file Ābc.txt" 0
  check "$x: Ābc.txt holds the tag" holds_line Ābc.txt "PROD macron"
  check "$x: Abc.txt is untouched" cmp -s Abc.txt <(printf 'unrelated')

  fresh
  make_input in.bin "PROD omega"
  start -w "\"$exe\" in.bin Ωmega.txt"
  outcome "$x: a tag file Ωmega.txt" 0
  check "$x: only Ωmega.txt is made" [ "$(files)" = $'in.bin\nΩmega.txt' ]

  fresh
  make_input in.bin "PROD fullwidth"
  mkdir sub
  start -w "\"$exe\" in.bin sub＼tag.txt"
  outcome "$x: a tag file with a fullwidth backslash" 0
  check "$x: it is no path into the folder sub" [ "$(files)" = $'in.bin\nsub\nsub＼tag.txt' ]

  fresh
  make_input in.bin "PROD quote"
  start -w "\"$exe\" in.bin \"one＂ two.txt\""
  outcome "$x: a tag file with a fullwidth quote" 0
  check "$x: the quote cuts no argument" [ "$(files)" = $'in.bin\none＂ two.txt' ]

  fresh
  make_input A.bin "PROD of another file"
  start -w "\"$exe\" Ā.bin tag.txt"
  outcome "$x: a missing input Ā.bin beside A.bin" 1 "Cannot open or create file 'Ā.bin'"
  check "$x: no tag from A.bin" [ "$(files)" = A.bin ]

  fresh
  make_input 日本.bin "PROD CJK"
  start -w "\"$exe\" 日本.bin 日本.txt"
  outcome "$x: names in CJK characters" 0
  check "$x: 日本.txt holds the tag" holds_line 日本.txt "PROD CJK"

  # --- UTF-16 that is not well-formed ---
  fresh
  make_input in.bin "PROD pair"
  line=$(printf '"%s" in.bin x' "$exe" | iconv -f UTF-8 -t UTF-16LE | hex)
  start -u "${line}3dd800de2e007400780074002000"  # x😀.txt, the pair whole
  outcome "$x: a surrogate pair" 0
  check "$x: x😀.txt holds the tag" holds_line x😀.txt "PROD pair"
  for lone in "${line}00d82e00740078007400" "${line}00dc2e00740078007400" "${line}2e007400780074002000003d00d8"; do
    fresh
    make_input in.bin "PROD lone"
    start -u "$lone"
    outcome "$x: a surrogate without its partner (…${lone: -24})" 1 "4invalid UTF-8 sequence"
    check "$x: nothing is made" [ "$(files)" = in.bin ]
  done
done

# --- callers in an ANSI code page, to the program without the manifest ---
fresh
make_input "café.bin" "PROD cp1252"
start -a "\"$plain\" caf"$'\xe9'".bin "$'\x80'".txt"
outcome "code page 1252: bytes E9 and 80" 0
check "code page 1252: café.bin read, €.txt written" holds_line €.txt "PROD cp1252"
mkdir -p "$root/locale"
if localedef -i ja_JP -f UTF-8 "$root/locale/ja_JP.UTF-8" 2>/dev/null; then
  fresh
  make_input 日本.bin "PROD cp932"
  # 日本 and 表, whose second byte is 0x5C, a backslash in ASCII.
  start -a "\"$plain\" "$'\x93\xfa\x96\x7b'".bin \""$'\x95\x5c'"\"" LOCPATH="$root/locale" LC_ALL=ja_JP.UTF-8
  outcome "code page 932: bytes 93 FA 96 7B and 95 5C" 0
  check "code page 932: 日本.bin read, 表 written" holds_line 表 "PROD cp932"
else
  skip "code page 932: no ja_JP locale could be made (package locales)"
fi

# --- long paths ---
for length in 300 1000; do
  fresh
  deep=.
  while [ ${#deep} -lt "$length" ]; do deep=$deep/folder-$((${#deep} / 40)); done
  mkdir -p "$deep"
  make_input "$deep/in.bin" "PROD $length"
  dos=Z:$(pwd | tr / '\\')${deep#.}
  dos=${dos//\//\\}
  last=${deep##*/}
  relative=${deep#./}
  for exe in "$plain" "$program"; do
    x=$(basename "$exe" .exe)
    for tag in "$dos\\tag.txt" "$relative/tag.txt" "$dos\\..\\$last\\.\\tag.txt" "${dos//\\//}/tag.txt" \
        "\\\\?\\$dos\\tag.txt"; do
      rm -f "$deep/tag.txt"
      start -w "\"$exe\" \"$relative/in.bin\" \"$tag\""
      outcome "$x: a path of $length characters, as ${tag:0:12}…${tag: -30}" 0
      check "$x: a path of $length characters: the tag file" holds_line "$deep/tag.txt" "PROD $length"
    done
    start -w "\"$exe\" \"$dos\\in.bin\" \"$dos\\missing\\tag.txt\""
    outcome "$x: a path of $length characters into a missing folder" 1 \
      "Cannot open or create file '$dos\\missing\\tag.txt'"
  done
done

summary
