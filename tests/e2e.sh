#!/usr/bin/env bash
# End-to-end checks of the built program, each case in a fresh folder: exit
# status, empty standard output, standard error byte for byte, the tag file's
# bytes, and the input unchanged.
#   e2e.sh posix PROGRAM
#   e2e.sh windows PROGRAM.exe SPAWN.exe PLAIN.exe
#     under Wine, with exact command lines; PLAIN.exe is the program without
#     its manifest, which runs in the ANSI code page (1252 here)
# PRODTAG_WRAPPER, if set, is put in front of the native program (valgrind).
set -u
platform=$1 program=$(realpath "$2") spawn=${3:+$(realpath "$3")} plain=${4:+$(realpath "$4")}
. "$(dirname "$(realpath "$0")")/checks.sh"
eol=$'\n'
[ "$platform" = windows ] && eol=$'\r\n'
# Wine prints diagnostics into the program's standard error unless told not to.
[ "$platform" = windows ] && export WINEDEBUG=${WINEDEBUG:--all}
# Wine maps Windows file names to Unix ones in the locale's character set;
# the names made here are UTF-8. (Code page 1252 under it.)
[ "$platform" = windows ] && export LC_ALL=C.UTF-8
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
io=$root/io
mkdir "$io"

# A Windows command line for simple arguments: quoted when empty or blank.
# exe: another program to start.
windows_command_line() {
  local line="\"${exe:-$program}\"" arg
  for arg in "$@"; do
    if [ -z "$arg" ] || [[ "$arg" == *[[:blank:]]* ]]; then line+=" \"$arg\""; else line+=" $arg"; fi
  done
  printf '%s' "$line"
}

# run_line LINE: the program started with exactly this command line
# (Windows), by a Unicode caller: LINE is UTF-8 text, given to CreateProcessW.
# caller=ansi: by a caller in the ANSI code page, LINE's bytes given to
# CreateProcessA. run_env: more variables for Wine, e.g. another locale.
run_line() {
  local unicode=-w
  [ "${caller:-}" = ansi ] && unicode=
  env ${run_env:-} wine "$spawn" $unicode "$(hex "$1")" >"$io/out" 2>"$io/err" </dev/null
  status=$?
}

# run ARGS...: the program started with these arguments.
run() {
  if [ "$platform" = windows ]; then
    run_line "$(windows_command_line "$@")"
  else
    # The time limit turns a hang into a failure (status 124).
    timeout 60 ${PRODTAG_WRAPPER:-} "$program" "$@" >"$io/out" 2>"$io/err" </dev/null
    status=$?
  fi
}

begin() {
  begin_case "$1"
  work=$root/case$((passed + failed))
  mkdir "$work" && cd "$work" || exit 2
}

fail() { case_failed "$@"; }

# expect STATUS [MESSAGE]: the status, nothing on stdout, and on stderr
# nothing (status 0) or the one error line.
expect() {
  [ "$status" = "$1" ] || fail "status $status, want $1"
  [ -s "$io/out" ] && fail "standard output not empty"
  local want=
  [ "$#" -gt 1 ] && want="Error: $2$eol"
  cmp -s "$io/err" <(printf '%s' "$want") || fail "stderr $(od -An -c "$io/err" | head -3), want $(printf '%s' "$want" | od -An -c)"
}

expect_file() {  # expect_file NAME BYTES
  if [ ! -f "$1" ]; then fail "no file $1"; return; fi
  cmp -s "$1" <(printf '%s' "$2") || fail "$1 holds $(od -An -c "$1" | head -3)"
}

expect_no_file() { [ -e "$1" ] && fail "$1 exists"; }

expect_input_unchanged() { unchanged "$1" || fail "input $1 changed"; }

window="PROD$(printf 'w%.0s' {1..96})"

# --- arguments ---
begin "no arguments";        run;                     expect 0
begin "one argument";        run missing.bin;         expect 0
begin "third argument ignored"
make_input in.bin "PROD 1.2.3 build 77"
run in.bin tag.txt extra
expect 0; expect_file tag.txt "PROD 1.2.3 build 77"$'\r\n'; expect_no_file extra; expect_input_unchanged in.bin

# --- the input file ---
begin "missing input";       run missing.bin tag.txt; expect 1 "Cannot open or create file 'missing.bin'"; expect_no_file tag.txt
begin "empty input name";    run "" tag.txt;          expect 1 "Cannot open or create file ''"
begin "input a directory";   mkdir dir; run dir tag.txt; expect 1 "Cannot open or create file 'dir'"; expect_no_file tag.txt
for size in 0 99; do
  begin "input of $size bytes"
  head -c "$size" /dev/zero >in.bin
  run in.bin tag.txt
  expect 1 "unable to move file pointer"; expect_no_file tag.txt
done
begin "input of 100 bytes, marker at position 0"
make_input in.bin "$window" 100
run in.bin tag.txt
expect 0; expect_file tag.txt "$window"$'\r\n'; expect_input_unchanged in.bin
begin "marker at window position 0 of a longer file"
make_input in.bin "$window" 5000
run in.bin tag.txt
expect 0; expect_file tag.txt "$window"$'\r\n'
begin "marker at window position 96"
make_input in.bin "PROD"
run in.bin tag.txt
expect 0; expect_file tag.txt $'PROD\r\n'
begin "two markers: the later wins"
make_input in.bin "PROD old PROD new"
run in.bin tag.txt
expect 0; expect_file tag.txt $'PROD new\r\n'
begin "marker one byte before the window"
make_input in.bin "PROD$(printf 'y%.0s' {1..97})"
run in.bin tag.txt
expect 0; expect_no_file tag.txt
begin "input above 4 GiB (sparse)"
truncate -s $((5 * 1024 * 1024 * 1024 - 9)) big.bin
printf 'PROD huge' >>big.bin
run big.bin tag.txt
expect 0; expect_file tag.txt $'PROD huge\r\n'

# --- the tag file ---
begin "no marker leaves an existing tag file untouched"
make_input in.bin "prod Prod PROd"
printf 'keep me' >tag.txt
run in.bin tag.txt
expect 0; expect_file tag.txt "keep me"
begin "an existing tag file is replaced"
make_input in.bin "PROD 2"
printf 'a much longer old tag line' >tag.txt
run in.bin tag.txt
expect 0; expect_file tag.txt $'PROD 2\r\n'
begin "percent escapes"
make_input in.bin "PROD 50%% off"
run in.bin tag.txt
expect 0; expect_file tag.txt $'PROD 50% off\r\n'
for old in "o" "old"; do
  begin "failed rendering leaves an empty tag file (${#old} bytes before)"
  make_input in.bin "PROD%d"
  printf '%s' "$old" >tag.txt
  run in.bin tag.txt
  expect 1 "std.format"; expect_file tag.txt ""; expect_input_unchanged in.bin
done
begin "ill-formed UTF-8 in the tag"
make_input in.bin $'PROD \xff'
run in.bin tag.txt
expect 1 "4invalid UTF-8 sequence"; expect_file tag.txt ""
begin "tag folder missing"
make_input in.bin "PROD"
run in.bin no/such/tag.txt
expect 1 "Cannot open or create file 'no/such/tag.txt'"
begin "tag file a directory"
make_input in.bin "PROD"; mkdir out
run in.bin out
expect 1 "Cannot open or create file 'out'"
begin "tag file is the input"
make_input in.bin "PROD same"
run in.bin in.bin
expect 1 "Cannot open or create file 'in.bin'"; expect_input_unchanged in.bin
begin "tag file is the input through ./"
make_input in.bin "PROD same"
run in.bin ./in.bin
expect 1 "Cannot open or create file './in.bin'"; expect_input_unchanged in.bin
begin "tag file is a hard link to the input"
make_input in.bin "PROD same"; ln in.bin link.bin
run in.bin link.bin
expect 1 "Cannot open or create file 'link.bin'"; expect_input_unchanged in.bin
begin "tag file is a symlink to the input"
make_input in.bin "PROD same"; ln -s in.bin sym.bin
run in.bin sym.bin
expect 1 "Cannot open or create file 'sym.bin'"; expect_input_unchanged in.bin
if [ "$platform" = posix ]; then
  begin "tag file on a full device"
  make_input in.bin "PROD"
  run in.bin /dev/full
  expect 1 "Unable to write to stream"

  # --- files that are not plain files, and names at the system's limits ---
  begin "input shrinking between runs"
  make_input in.bin "PROD 1"
  run in.bin tag.txt
  expect 0; expect_file tag.txt $'PROD 1\r\n'
  truncate -s 50 in.bin
  run in.bin tag.txt
  expect 1 "unable to move file pointer"; expect_file tag.txt $'PROD 1\r\n'
  begin "input a FIFO without a writer does not wait"
  mkfifo fifo
  run fifo tag.txt
  expect 1 "unable to move file pointer"; expect_no_file tag.txt
  begin "input an empty device"
  run /dev/null tag.txt
  expect 1 "not enough data in stream"
  begin "input an endless device without a marker"
  run /dev/zero tag.txt
  expect 0; expect_no_file tag.txt
  begin "tag file a FIFO without a reader does not wait"
  make_input in.bin "PROD"; mkfifo fifo
  run in.bin fifo
  expect 1 "Cannot open or create file 'fifo'"
  begin "tag file a FIFO with a reader"
  make_input in.bin "PROD piped"; mkfifo fifo
  exec 3<>fifo  # a reader that is there before the program starts
  run in.bin fifo
  timeout 10 head -c 12 <&3 >got
  exec 3<&-
  expect 0; expect_file got $'PROD piped\r\n'
  begin "tag file a dangling symlink: its target is created"
  make_input in.bin "PROD link"; ln -s target.txt dangling
  run in.bin dangling
  expect 0; expect_file target.txt $'PROD link\r\n'
  begin "names of 255 bytes"
  long=$(printf 'n%.0s' {1..251})
  make_input "$long.bin" "PROD long"
  run "$long.bin" "$long.txt"
  expect 0; expect_file "$long.txt" $'PROD long\r\n'
  begin "a name of 256 bytes"
  make_input in.bin "PROD"
  run in.bin "${long}.txt1"
  expect 1 "Cannot open or create file '${long}.txt1'"
  begin "a path near the system's limit"
  deep=$(printf 'd%.0s' {1..250})
  path=.
  while [ ${#path} -lt 3800 ]; do path=$path/$deep; done
  mkdir -p "$path"
  make_input in.bin "PROD deep"
  run in.bin "$path/tag.txt"
  expect 0; expect_file "$path/tag.txt" $'PROD deep\r\n'
  # --- limits and descriptors the caller set ---
  begin "file-size limit 0"
  make_input in.bin "PROD over the limit"
  # Standard error goes through a pipe: the limit would stop the error
  # line itself on its way into a file.
  ( ulimit -f 0; exec "$program" in.bin tag.txt ) 2>&1 >"$io/out" </dev/null | cat >"$io/err"
  status=${PIPESTATUS[0]}
  expect 1 "Unable to write to stream"; expect_file tag.txt ""; expect_input_unchanged in.bin
  if command -v prlimit >/dev/null; then
    begin "file-size limit of 10 bytes"
    make_input in.bin "PROD over the limit"
    prlimit --fsize=10 "$program" in.bin tag.txt 2>&1 >"$io/out" </dev/null | cat >"$io/err"
    status=${PIPESTATUS[0]}
    expect 1 "Unable to write to stream"; expect_file tag.txt "PROD over "
  else
    skip "file-size limit of 10 bytes: no prlimit (package util-linux)"
  fi
  for masked in "022 644" "000 666" "027 640"; do
    read -r mask mode <<<"$masked"
    begin "the tag file's mode is 0666 less the umask $mask"
    make_input in.bin "PROD"
    ( umask "$mask"; exec "$program" in.bin tag.txt ) >"$io/out" 2>"$io/err" </dev/null
    status=$?
    expect 0; [ "$(stat -c %a tag.txt)" = "$mode" ] || fail "mode $(stat -c %a tag.txt), want $mode"
  done
  begin "more than eight arguments"
  make_input in.bin "PROD many"
  run in.bin tag.txt 3 4 5 6 7 8 9 10 11 12
  expect 0; expect_file tag.txt $'PROD many\r\n'
  begin "standard input and output closed"
  make_input in.bin "PROD closed"
  "$program" in.bin tag.txt <&- >&- 2>"$io/err"
  status=$?
  : >"$io/out"; expect 0; expect_file tag.txt $'PROD closed\r\n'
  begin "standard input closed, the input given twice"
  make_input in.bin "PROD same"
  "$program" in.bin in.bin <&- >"$io/out" 2>"$io/err"
  status=$?
  expect 1 "Cannot open or create file 'in.bin'"; expect_input_unchanged in.bin
  begin "standard error closed"
  timeout 60 "$program" missing.bin tag.txt 2>&- >"$io/out" </dev/null
  status=$?
  : >"$io/err"; expect 1
  begin "standard error on a full device"
  timeout 60 "$program" missing.bin tag.txt 2>/dev/full >"$io/out" </dev/null
  status=$?
  : >"$io/err"; expect 1
  begin "standard error a pipe without a reader"
  mkfifo pipe
  exec 3<>pipe 4>pipe; exec 3<&-  # a writer whose only reader has gone
  timeout 60 "$program" missing.bin tag.txt 2>&4 >"$io/out" </dev/null
  status=$?
  exec 4>&-
  : >"$io/err"; expect 1
  begin "a path beyond the system's limit"
  make_input in.bin "PROD"
  run in.bin "$path/$deep/tag.txt"
  expect 1 "Cannot open or create file '$path/$deep/tag.txt'"
fi

# --- file names ---
# On Windows NT every name reaches the program in UTF-8, made from the
# caller's UTF-16 command line: an ill-formed one reaches only the ANSI
# start-up of Windows 98, from a caller in the ANSI code page. Wine reports
# Windows 98 for an exe of this name, which knows no manifests.
if [ "$platform" = windows ]; then
  mkdir "$root/ansi"
  cp "$plain" "$root/ansi/prodtag98.exe"
  wine reg add 'HKCU\Software\Wine\AppDefaults\prodtag98.exe' /v Version /d win98 /f >/dev/null 2>&1
  exe=$root/ansi/prodtag98.exe caller=ansi
fi
begin "input name with 0xE9 before a letter"
run $'caf\xe9s.bin' tag.txt
expect 1 "4invalid UTF-8 sequence"
begin "tag name with 0xE9 before a letter, no marker"
make_input in.bin "none"
run in.bin $'caf\xe9s.txt'
expect 0
begin "tag name with 0xE9 before a letter, marker"
make_input in.bin "PROD"
run in.bin $'caf\xe9s.txt'
expect 1 "4invalid UTF-8 sequence"
exe= caller=
for name in "café" "price €" "smile 😀"; do
  begin "UTF-8 names: $name"
  make_input "$name.bin" "PROD $name"
  run "$name.bin" "$name.txt"
  expect 0; expect_file "$name.txt" "PROD $name"$'\r\n'
done

if [ "$platform" = windows ]; then
  # --- exact command lines, split by the program's own rules ---
  prog="\"$program\""
  begin "quoted argument with a blank"
  run_line "$prog \"my input.bin\" out.txt"
  expect 1 "Cannot open or create file 'my input.bin'"
  begin "quotes inside an argument, and an empty argument"
  make_input in.bin "PROD q"
  run_line "$prog in.bin a\"b c\"d"
  expect 0; expect_file "ab cd" $'PROD q\r\n'
  begin "empty argument counts"
  run_line "$prog \"\" out.txt"
  expect 1 "Cannot open or create file ''"
  begin "backslashes before a quote"
  run_line "$prog a\\\\\"b c\" d"
  expect 1 "Cannot open or create file 'a\\b c'"
  begin "escaped quote"
  run_line "$prog a\\\"b.bin out"
  expect 1 "Cannot open or create file 'a\"b.bin'"
  begin "the program token swallows what follows its closing quote"
  run_line "${prog}in.bin out.txt tag.txt"
  expect 1 "Cannot open or create file 'out.txt'"
  begin "control bytes after the program token are passed over"
  run_line "$prog "$'\x01\x02\x1f'" missing.bin out"
  expect 1 "Cannot open or create file 'missing.bin'"
  run_line "$prog  "$'\x01'"missing.bin out"
  expect 1 "Cannot open or create file 'missing.bin'"
  begin "control bytes inside an argument belong to it"
  run_line "$prog miss"$'\x01'"ing.bin out"
  expect 1 "Cannot open or create file 'miss"$'\x01'"ing.bin'"
  begin "argument bytes 0x80 to 0xFF arrive unchanged"
  run_line "$prog "$'\xc3\xa9t\xc3\xa9\xc2\xbf\xef\xbf\xbf'" out"
  expect 1 "Cannot open or create file '"$'\xc3\xa9t\xc3\xa9\xc2\xbf\xef\xbf\xbf'"'"
  begin "without the manifest, a byte 0xE9 from a caller in code page 1252 arrives as é"
  caller=ansi run_line "\"$plain\" caf"$'\xe9'"s.bin out"
  expect 1 "Cannot open or create file 'caf"$'\xc3\xa9'"s.bin'"

  # --- names in any language (the manifest's UTF-8 code page) ---
  names=("café.bin" "price €.bin" "smile 😀.bin" "日本語.bin" "Données/inside.bin")
  begin "names in any language from Wine's own argument list"
  mkdir Données
  for name in "${names[@]}"; do make_input "$name" "PROD ${name%.bin}"; done
  for name in "${names[@]}"; do
    wine "$program" "$name" "${name%.bin}.txt" >"$io/out" 2>"$io/err" </dev/null
    status=$?
    expect 0; expect_file "${name%.bin}.txt" "PROD ${name%.bin}"$'\r\n'
  done
  begin "names in any language from a Unicode caller (CreateProcessW)"
  mkdir Données
  for name in "${names[@]}"; do make_input "$name" "PROD ${name%.bin}"; done
  for name in "${names[@]}"; do
    run_line "$prog \"$name\" \"${name%.bin}.txt\""
    expect 0; expect_file "${name%.bin}.txt" "PROD ${name%.bin}"$'\r\n'
  done
  begin "a missing name in any language is shown in UTF-8"
  run_line "$prog Données/absent€.bin tag.txt"
  expect 1 "Cannot open or create file 'Données/absent€.bin'"
  begin "a byte 0xE9 from a caller in code page 1252"
  make_input "café.bin" "PROD from cp1252"
  caller=ansi run_line "$prog caf"$'\xe9'".bin tag.txt"
  expect 0; expect_file tag.txt $'PROD from cp1252\r\n'
  begin "a missing name with 0xE9 from a caller in code page 1252"
  caller=ansi run_line "$prog caf"$'\xe9'"s.bin out"
  expect 1 "Cannot open or create file 'caf"$'\xc3\xa9'"s.bin'"

  # --- a program path longer than 260 bytes ---
  begin "the program in a folder whose path is longer than 260 bytes"
  deep=$PWD
  while [ ${#deep} -lt 300 ]; do deep=$deep/folder-with-a-long-name; done
  mkdir -p "$deep"
  cp "$program" "$deep/prodtag.exe"
  make_input in.bin "PROD long path"
  # Wine starts it from its Unix path; CreateProcess refuses such a path.
  wine "$deep/prodtag.exe" in.bin tag.txt >"$io/out" 2>"$io/err" </dev/null
  status=$?
  expect 0; expect_file tag.txt $'PROD long path\r\n'

  # --- code page 932: a trail byte 0x5C is no backslash ---
  mkdir -p "$root/locale"
  if command -v localedef >/dev/null && localedef -i ja_JP -f UTF-8 "$root/locale/ja_JP.UTF-8" 2>/dev/null ||
      [ -d "$root/locale/ja_JP.UTF-8" ]; then
    begin "code page 932: the quote after a 0x5C trail byte closes the argument"
    # Split right, the arguments are that character and tag.txt; split
    # wrong, there is one argument and nothing to do. On Windows NT the
    # character arrives as itself, on Windows 98 as the code page's bytes,
    # which are no UTF-8.
    run_env="LOCPATH=$root/locale LC_ALL=ja_JP.UTF-8"
    caller=ansi run_line "\"$plain\" \""$'\x95\x5c'"\" tag.txt"
    expect 1 "Cannot open or create file '"$'\xe8\xa1\xa8'"'"
    caller=ansi run_line "\"$root/ansi/prodtag98.exe\" \""$'\x95\x5c'"\" tag.txt"
    expect 1 "4invalid UTF-8 sequence"
    run_env=
  else
    skip "code page 932: no ja_JP locale could be made (package locales)"
  fi

  # --- Windows 98: the ANSI command line and the ANSI file calls ---
  caller=ansi
  for name in "plain" "café"; do
    begin "ANSI file calls: $name"
    make_input "$name.bin" "PROD ansi"
    run_line "\"$root/ansi/prodtag98.exe\" $name.bin $name.txt"
    expect 0; expect_file "$name.txt" $'PROD ansi\r\n'
  done
  begin "ANSI file calls: missing input"
  run_line "\"$root/ansi/prodtag98.exe\" caf"$'\xc3\xa9'".bin out"
  expect 1 "Cannot open or create file 'caf"$'\xc3\xa9'".bin'"
  begin "ANSI file calls: ill-formed name"
  run_line "\"$root/ansi/prodtag98.exe\" caf"$'\xe9'"s.bin out"
  expect 1 "4invalid UTF-8 sequence"
  caller=
fi

summary
