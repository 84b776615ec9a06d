#!/usr/bin/env bash
# Every relative link of the README and the guides under doc/ leads to a file
# of the source tree, and a link to a heading (FILE#heading, #heading) to a
# heading of that file, named as GitHub names it; the README links to every
# guide. Links in code (indented blocks, `spans`) are not links; addresses
# with a scheme are not checked.
#   tests/doc_links.sh SOURCE_DIR
set -u
source "$(dirname "$0")/checks.sh"
cd "$1" || exit 1

links() {  # links FILE: its links' targets, one a line
  sed -e '/^    /d' -e '/^\t/d' -e 's/`[^`]*`//g' "$1" |
    grep -o -e '\]([^)]*)' -e '^\[[^]]*\]: *[^ ]*' | sed -e 's/^\](\(.*\))$/\1/' -e 's/^\[[^]]*\]: *//'
}
anchors() {  # anchors FILE: its headings as GitHub's anchors
  sed -n 's/^#\+ \+//p' "$1" | tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

for page in README.md doc/*.md; do
  while read -r target; do
    target=${target%% *}  # a title after the address
    case $target in *:*) continue ;; esac
    file=${target%%#*}
    [ -n "$file" ] && path=$(dirname "$page")/$file || path=$page
    begin_case "$page: $target"
    if [ ! -e "$path" ]; then
      case_failed "no such file: $path"
    elif [ "$file" != "$target" ] && ! anchors "$path" | grep -qxF "${target#*#}"; then
      case_failed "no heading #${target#*#} in $path"
    fi
  done < <(links "$page")
  end_case
done
for guide in doc/*.md; do
  check "the README links to $guide" grep -qxF "$guide" <(links README.md | sed 's/#.*//')
done
summary
