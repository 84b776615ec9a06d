#!/usr/bin/env bash
# Makes the packages of a build folder and tries them as a user would.
#   package.sh posix BUILD [lint]   the .tar.gz and the .debs (installed with dpkg -x;
#                                   with lint, checked by lintian; the C library's
#                                   built against as a user would, installed_library.sh)
#   package.sh windows BUILD OBJDUMP  the ZIP, whose exe and plugin import only system DLLs
set -u
platform=$1 build=$(realpath "$2") objdump=${3:-} lint=${3:-}
source=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source/tests/checks.sh"
[ "$platform" = windows ] && need zip "no zip (package zip)"
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

"$source/scripts/make-packages" "$build" "$work/out" || fail make-packages

if [ "$platform" = windows ]; then
  export WINEDEBUG=${WINEDEBUG:--all}
  zip=$(ls "$work"/out/*.zip 2>/dev/null | head -1)
  [ -n "$zip" ] || fail "no ZIP"
  mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$zip")
  exe=$(find "$work/zip" -name prodtag.exe | head -1)
  # The ZIP holds what its README.txt names, where it says, and nothing else.
  kit=$(dirname "$exe")
  [ -f "$kit/README.txt" ] && ok || fail "ZIP lacks README.txt"
  named=$(sed -n '/^Files/,/^Build/s/^  \([^ ]\+\).*/\1/p' "$kit/README.txt" | tr '\\' / | sort)
  held=$(cd "$kit" && find . -type f | sed 's|^\./||' | sort)
  [ -n "$named" ] && [ "$named" = "$held" ] && ok ||
    fail "the ZIP's files are not those its README.txt names: $(diff <(echo "$named") <(echo "$held") | grep '^[<>]' | paste -sd' ')"
  [ "$(find "$work/zip" -mindepth 1 -maxdepth 1 | wc -l)" = 1 ] && ok || fail "the ZIP is not one folder"
  for f in examples/nsis/example.nsi examples/install-tag.bat examples/stamp-campaign.bat examples/campaigns.txt; do
    cmp -s "$kit/examples/$(basename "$f")" "$source/$f" && ok || fail "the ZIP's examples/$(basename "$f") is not $f"
  done
  for guide in nsis reading stamping; do
    cmp -s "$kit/$guide.txt" "$source/doc/$guide.md" && ok || fail "the ZIP's $guide.txt is not doc/$guide.md"
  done
  [ -n "$exe" ] && [ -f "$(dirname "$exe")/usage.txt" ] && ok || fail "ZIP lacks prodtag.exe or usage.txt"
  cmp -s "$(dirname "$exe")/ProdTag.nsh" "$source/integrations/nsis/ProdTag.nsh" && ok || fail "ZIP lacks ProdTag.nsh"
  plugin=$(dirname "$exe")/ProdTag.dll
  [ -f "$plugin" ] && ok || fail "ZIP lacks ProdTag.dll beside ProdTag.nsh"
  bash "$source/tests/imports.sh" "$objdump" "$plugin" >/dev/null && ok || fail "the ZIP's plugin imports more than system DLLs"
  bash "$source/tests/imports.sh" "$objdump" "$exe" >/dev/null && ok || fail "the ZIP's exe imports more than system DLLs"
  stamper=$(dirname "$exe")/prodtag-stamp.exe
  [ -f "$stamper" ] && [ -f "$(dirname "$exe")/prodtag-stamp.txt" ] && ok || fail "ZIP lacks prodtag-stamp.exe or its usage"
  bash "$source/tests/imports.sh" "$objdump" "$stamper" >/dev/null && ok ||
    fail "the ZIP's stamper imports more than system DLLs"
  (cd "$work" && wine "$exe" "$(winepath -w "$source/examples/sample.bin")" tag.txt </dev/null)
  cmp -s "$work/tag.txt" <(printf 'PROD Example Installer 1.4.2 build 318\r\n') && ok || fail "the ZIP's exe"
else
  tgz=$(ls "$work"/out/*.tar.gz 2>/dev/null | head -1)
  deb=$(ls "$work"/out/prodtag_*.deb 2>/dev/null | head -1)
  [ -n "$tgz" ] && tar tzf "$tgz" >"$work/tgz.list" &&
    grep -q 'bin/prodtag$' "$work/tgz.list" && grep -q 'share/man/man1/prodtag.1.gz$' "$work/tgz.list" &&
    grep -q 'share/doc/prodtag/copyright$' "$work/tgz.list" &&
    grep -q 'share/doc/prodtag/reading.md$' "$work/tgz.list" && grep -q 'share/doc/prodtag/stamping.md$' "$work/tgz.list" &&
    grep -q 'bin/prodtag-stamp$' "$work/tgz.list" && grep -q 'share/man/man1/prodtag-stamp.1.gz$' "$work/tgz.list" &&
    ok || fail "the .tar.gz lacks bin/prodtag, bin/prodtag-stamp, their manual pages, guides or the licence"
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  [ -n "$tgz" ] && grep -q 'include/prodtag_stamp.h$' "$work/tgz.list" &&
    grep -q "lib/$multiarch/libprodtag-stamp.a\$" "$work/tgz.list" &&
    grep -q "lib/$multiarch/libprodtag-stamp.so.1\$" "$work/tgz.list" &&
    grep -q "lib/$multiarch/pkgconfig/prodtag-stamp.pc\$" "$work/tgz.list" &&
    grep -q "lib/$multiarch/cmake/ProdtagStamp/ProdtagStampConfig.cmake\$" "$work/tgz.list" && ok ||
    fail "the .tar.gz lacks the C library, its header, pkg-config file or CMake package"
  dev=$(ls "$work"/out/libprodtag-stamp-dev_*.deb 2>/dev/null | head -1)
  if [ -n "$dev" ] && dpkg-deb -x "$dev" "$work/dev"; then
    # A C program of the user's, built against the installed header and static library.
    printf '#include <prodtag_stamp.h>\n#include <stdio.h>\nint main(void) { puts(prodtag_stamp_version()); return 0; }\n' \
      >"$work/version.c"
    # As a user builds it; a sanitizer's build links the sanitizer's runtime too.
    sanitizer=$(sed -n 's/^CMAKE_EXE_LINKER_FLAGS:STRING=//p' "$build/CMakeCache.txt")
    if [ -n "$sanitizer" ]; then
      link=("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" $sanitizer)
    else
      link=(cc -lstdc++)
    fi
    cc -I"$work/dev/usr/include" -c "$work/version.c" -o "$work/version.o" &&
      "${link[0]}" "$work/version.o" "$work/dev/usr/lib/$multiarch/libprodtag-stamp.a" "${link[@]:1}" -o "$work/version" &&
      [ "$("$work/version")" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] && ok ||
      fail "the -dev package's static library"
    if [ "$lint" = lint ] && command -v lintian >/dev/null; then
      lintian --fail-on error,warning "$dev" >"$work/lintian-dev" 2>&1 && ok || { cat "$work/lintian-dev"; fail "lintian: the -dev package"; }
    fi
  else
    fail "no -dev .deb"
  fi
  shared=$(ls "$work"/out/libprodtag-stamp1_*.deb 2>/dev/null | head -1)
  if [ -z "$shared" ]; then
    fail "no libprodtag-stamp1 .deb"
  elif [ "$lint" = lint ] && command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$shared" >"$work/lintian-shared" 2>&1 && ok ||
      { cat "$work/lintian-shared"; fail "lintian: the runtime package"; }
  fi
  # The C library's packages as a user builds with them.
  bash "$source/tests/installed_library.sh" "$work/out" "$build" >"$work/installed" 2>&1
  case $? in
    0) ok ;;
    77) skip "the installed C library: $(grep SKIP "$work/installed")" ;;
    *) cat "$work/installed"; fail "the installed C library" ;;
  esac
  if [ -n "$deb" ] && dpkg-deb -x "$deb" "$work/root"; then
    zcat "$work/root/usr/share/man/man1/prodtag.1.gz" | cmp -s - "$source/doc/prodtag.1" && ok ||
      fail "the .deb lacks the manual page"
    grep -q "^Copyright: 2026 the prodtag authors" "$work/root/usr/share/doc/prodtag/copyright" &&
      grep -q "^License: Expat" "$work/root/usr/share/doc/prodtag/copyright" && ok || fail "the .deb lacks the licence"
    for guide in reading stamping; do
      cmp -s "$work/root/usr/share/doc/prodtag/$guide.md" "$source/doc/$guide.md" && ok ||
        fail "the .deb's share/doc/prodtag/$guide.md is not doc/$guide.md"
    done
    # Errors and warnings fail; the one override (a static program) says why.
    if [ "$lint" != lint ]; then
      :
    elif command -v lintian >/dev/null; then
      lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 && ok || { cat "$work/lintian"; fail lintian; }
    else
      skip "lintian: not installed (package lintian)"
    fi
    (cd "$work" && "$work/root/usr/bin/prodtag" "$source/examples/sample.bin" tag.txt)
    cmp -s "$work/tag.txt" <(printf 'PROD Example Installer 1.4.2 build 318\r\n') && ok || fail "the installed program"
    zcat "$work/root/usr/share/man/man1/prodtag-stamp.1.gz" | cmp -s - "$source/doc/prodtag-stamp.1" && ok ||
      fail "the .deb lacks the stamper's manual page"
    head -c 300 /dev/zero | tr '\0' x >"$work/stamped.bin"  # not the sample: it starts with MZ, a damaged PE file
    "$work/root/usr/bin/prodtag-stamp" "$work/stamped.bin" 'PROD stamped 50%' &&
      (cd "$work" && "$work/root/usr/bin/prodtag" stamped.bin tag.txt) &&
      cmp -s "$work/tag.txt" <(printf 'PROD stamped 50%%\r\n') && ok || fail "the installed stamper"
  else
    fail "no .deb"
  fi
fi
summary
