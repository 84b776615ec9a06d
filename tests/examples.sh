#!/usr/bin/env bash
# The example installation scripts, run as a user would run them: the shell
# script under sh, the batch script under Wine's cmd. Hostile tags and paths
# must come out as data, never run as code, and nothing may be left behind.
#   examples.sh posix|windows PROGRAM
set -u
platform=$1 program=$(realpath "$2")
examples=$(realpath "$(dirname "$0")/../examples")
. "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

payload() {  # payload NAME TAIL: more than 100 bytes ending in TAIL
  { head -c 200 /dev/zero | tr "\0" x; printf "%s" "$2"; } >"$1"
}

if [ "$platform" = windows ]; then
  export WINEDEBUG=${WINEDEBUG:--all}
  eol=$'\r\n'
  native() { winepath -w "$1"; }
  temp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null | tr -d '\r')")
  run_example() {  # run_example INPUT [PRODTAG]
    wine cmd /c "$(native "$examples/install-tag.bat")" "$(native "$1")" "$(native "${2:-$program}")" \
      >out 2>err </dev/null
    status=$?
  }
else
  eol=$'\n'
  native() { printf '%s' "$1"; }
  # A temporary folder of the script's own, to see what it leaves behind.
  temp=$work/tmp
  mkdir "$temp"
  run_example() {
    TMPDIR=$temp sh "$examples/install-tag.sh" "$1" "${2:-$program}" >out 2>err </dev/null
    status=$?
  }
fi

# outcome STATUS STDOUT [STDERR-LINE]: the last run's; without a line,
# standard error is empty. Nothing of the script's may be left in the
# temporary folder.
outcome() {
  local err_ok=
  if [ -n "${3:-}" ]; then tr -d '\r' <err | grep -qxF -e "$3" && err_ok=1; else [ -s err ] || err_ok=1; fi
  if [ "$status" = "$1" ] && cmp -s out <(printf '%s' "$2") && [ -n "$err_ok" ] &&
      [ -z "$(ls -A "$temp" | grep prodtag)" ]; then
    return 0
  fi
  echo "status $status (want $1)"; od -c out | head -3; cat err; ls -A "$temp"
  rm -rf "${temp:?}"/prodtag*
  return 1
}

run_example "$examples/sample.bin"
check "a tag" outcome 0 "Product tag: PROD Example Installer 1.4.2 build 318$eol"
payload plain.bin "no marker here"
run_example plain.bin
check "no tag" outcome 0 "No product tag in $(native plain.bin)$eol"
run_example missing.bin
check "a failure" outcome 1 "" "Error: Cannot open or create file '$(native missing.bin)'"
payload percent.bin "PROD%d"
run_example percent.bin
check "a failed rendering" outcome 1 "" "Error: std.format"

# Tags that would be code to a shell or to cmd: pairs of the input's last
# bytes and the tag they give.
rows=(
  "PROD 1.0 & echo INJECTED> pwned.txt"                   "PROD 1.0 & echo INJECTED> pwned.txt"
  "PROD a | b < c > d && e || f"                          "PROD a | b < c > d && e || f"
  "PROD ^caret^ !bang! 100%% %%PATH%% %%1"                "PROD ^caret^ !bang! 100% %PATH% %1"
  'PROD "quoted" and "unbalanced'                         'PROD "quoted" and "unbalanced'
  "PROD 'single' (paren) ;semi,comma=eq \$HOME \`id\` \$(id)" "PROD 'single' (paren) ;semi,comma=eq \$HOME \`id\` \$(id)"
  'PROD back\slash \n \\ \c'                             'PROD back\slash \n \\ \c'
)
for ((i = 0; i < ${#rows[@]}; i += 2)); do
  payload hostile.bin "${rows[i]}"
  run_example hostile.bin
  check "hostile tag [${rows[i + 1]}]" outcome 0 "Product tag: ${rows[i + 1]}$eol"
  check "hostile tag [${rows[i + 1]}]: nothing run" [ ! -e pwned.txt ]
  rm -f pwned.txt
done

# Paths with such characters, for the input and for the program. No %:
# Wine's cmd expands a % in the value of an argument or variable once more
# (Windows' own cmd does not), so no batch script can keep it there.
folder="in & (1) ^ !x! ;,=.dir"
mkdir "$folder" "$folder/tools & !y!"
cp "$program" "$folder/tools & !y!/"
tool="$folder/tools & !y!/$(basename "$program")"
payload "$folder/tagged.bin" "PROD from a hostile path"
payload "$folder/plain.bin" "no marker here"
run_example "$folder/tagged.bin" "$tool"
check "hostile paths: a tag" outcome 0 "Product tag: PROD from a hostile path$eol"
run_example "$folder/plain.bin" "$tool"
check "hostile paths: no tag" outcome 0 "No product tag in $(native "$folder/plain.bin")$eol"
run_example "$folder/missing.bin" "$tool"
check "hostile paths: a failure" outcome 1 "" "Error: Cannot open or create file '$(native "$folder/missing.bin")'"

summary
