#!/bin/sh
# What an installation script does with prodtag: run it, branch on its exit
# status, and read the tag line when there is one.
#   install-tag.sh INPUT [PRODTAG]
input=${1:?usage: install-tag.sh INPUT [PRODTAG]}
prodtag=${2:-prodtag}

# A private folder of our own: nobody else can put a file where the tag file
# will be, and removing the folder removes whatever the program left there.
work=$(mktemp -d "${TMPDIR:-/tmp}/prodtag.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
tagfile=$work/tag.txt

"$prodtag" "$input" "$tagfile"
status=$?
if [ "$status" -ne 0 ]; then
    echo "prodtag failed with status $status" >&2
    exit 1
fi
if [ -f "$tagfile" ]; then
    # The tag line ends in CR LF.
    tag=$(tr -d '\r' <"$tagfile")
    # printf, not echo: some shells' echo would act on a backslash in it.
    printf 'Product tag: %s\n' "$tag"
else
    printf 'No product tag in %s\n' "$input"
fi
