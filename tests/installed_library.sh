#!/usr/bin/env bash
# libprodtag-stamp as a user of the .debs has it, without touching the
# machine: the three packages unpacked into a root of their own, a user's C
# program (installed_library/) built against it with pkg-config and with
# CMake's find_package, and run; each writes what the packaged
# prodtag-stamp -o - writes. Each build is shown to take the root's files,
# not others the machine may have; the CMake one after the root was moved.
#   installed_library.sh PACKAGES BUILD   (PACKAGES: make-packages' folder;
#                                          BUILD: the build they came from)
set -u
packages=$(realpath "$1") build=$(realpath "$2")
tests=$(dirname "$(realpath "$0")")
. "$tests/checks.sh"
need pkg-config "no pkg-config (package pkgconf)"
need dpkg-architecture "no dpkg-architecture (package dpkg-dev)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
quiet() {  # quiet COMMAND...: its output only when it fails
  "$@" >"$work/output" 2>&1 || { cat "$work/output"; return 1; }
}

# A sanitizer's build has the user build with its compiler and runtime, the
# runtime's C++ part too (the library is C++), which needs the C++ library.
compiler=(cc) linker_flags=$(cached CMAKE_EXE_LINKER_FLAGS)
if [ -n "$linker_flags" ]; then
  compiler=("$(cached CMAKE_C_COMPILER)")
  linker_flags+=" -fsanitize-link-c++-runtime -lstdc++"
fi

root=$work/root
for name in prodtag libprodtag-stamp1 libprodtag-stamp-dev; do
  deb=$(ls "$packages/${name}_$version"_*.deb 2>/dev/null)
  check "the package $name" test -n "$deb"
  [ -n "$deb" ] && dpkg-deb -x "$deb" "$root"
done
lib=$root/usr/lib/$multiarch
listing() { dpkg-deb -c "$packages/$1_$version"_*.deb | awk '{ print $6 }' | sed 's|^\./||' | grep . | sort; }
check_equal "the runtime package's libraries" \
  "$(printf '%s\n' "usr/lib/$multiarch/libprodtag-stamp.so.1" "usr/lib/$multiarch/libprodtag-stamp.so.1.0.0")" \
  "$(listing libprodtag-stamp1 | grep '\.so')"
check_equal "the -dev package's files" "$(printf '%s\n' usr/include/prodtag_stamp.h \
  "usr/lib/$multiarch/cmake/ProdtagStamp/ProdtagStampConfig.cmake" \
  "usr/lib/$multiarch/cmake/ProdtagStamp/ProdtagStampConfigVersion.cmake" \
  "usr/lib/$multiarch/libprodtag-stamp.a" "usr/lib/$multiarch/libprodtag-stamp.so" \
  "usr/lib/$multiarch/pkgconfig/prodtag-stamp.pc")" "$(listing libprodtag-stamp-dev | grep -v '/$' | grep -v '^usr/share/doc/')"
check_equal "the -dev package depends on the runtime one" "libprodtag-stamp1 (= $version)" \
  "$(dpkg-deb -f "$packages/libprodtag-stamp-dev_$version"_*.deb Depends)"
check "the runtime package gives its soname (shlibs)" \
  test "$(dpkg-deb -I "$packages/libprodtag-stamp1_$version"_*.deb shlibs)" = \
  "libprodtag-stamp 1 libprodtag-stamp1 (>= $version)"

# A file with an earlier stamp, long enough to take many reads of the program's buffer.
head -c 200000 /dev/urandom >"$work/file.bin"
"$root/usr/bin/prodtag-stamp" "$work/file.bin" "PROD an earlier stamp"
tag="PROD from the installed library 50% é"
"$root/usr/bin/prodtag-stamp" -o - "$work/file.bin" "$tag" >"$work/expected"
# The program's output, and which prodtag-stamp library the loader gives it.
runs_as_program() {  # runs_as_program NAME PROGRAM [ENV...]
  env "${@:3}" "$2" "$work/file.bin" "$tag" >"$work/got.$1" && cmp -s "$work/expected" "$work/got.$1"
}
loads() {  # loads PROGRAM FOLDER [ENV...]: the loader takes libprodtag-stamp.so.1 from FOLDER
  env "${@:3}" ldd "$1" | grep -q "libprodtag-stamp\.so\.1 => $2/libprodtag-stamp\.so\.1 "
}

# pkg-config, its search confined to the root.
pc=(env PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$lib/pkgconfig" pkg-config)
flags=$("${pc[@]}" --cflags --libs prodtag-stamp)
check_equal "pkg-config's version" "$version" "$("${pc[@]}" --modversion prodtag-stamp)"
check_equal "pkg-config's folders" "$root/usr/include $lib" \
  "$(for f in $flags; do case $f in -I* | -L*) realpath "${f:2}" ;; esac; done | tr '\n' ' ' | sed 's/ $//')"
check "built with pkg-config" "${compiler[@]}" $linker_flags "$tests/installed_library/stamp_to_output.c" \
  $flags -o "$work/with_pkg_config"
check "the pkg-config build links the shared library" \
  bash -c "readelf -d '$work/with_pkg_config' | grep -q 'NEEDED.*\[libprodtag-stamp\.so\.1\]'"
check "the pkg-config build loads the root's library" loads "$work/with_pkg_config" "$lib" LD_LIBRARY_PATH="$lib"
check "the pkg-config build writes what prodtag-stamp -o - writes" \
  runs_as_program pkg-config "$work/with_pkg_config" LD_LIBRARY_PATH="$lib"

# CMake, from the root moved elsewhere: the package finds its files from where it is.
moved=$work/moved/elsewhere
mkdir -p "$(dirname "$moved")" && mv "$root" "$moved"
lib=$moved/usr/lib/$multiarch
check "configured with find_package" quiet cmake -S "$tests/installed_library" -B "$work/cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$moved/usr" -DCMAKE_C_COMPILER="${compiler[0]}" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" \
  -DCMAKE_BUILD_TYPE=Release
check_equal "find_package found the moved root's package" "$lib/cmake/ProdtagStamp" \
  "$(sed -n 's/^ProdtagStamp_DIR:[A-Z]*=//p' "$work/cmake/CMakeCache.txt")"
check "built with find_package" quiet cmake --build "$work/cmake"
check "the CMake build loads the moved root's library" loads "$work/cmake/stamp_to_output" "$lib"
check "the CMake build writes what prodtag-stamp -o - writes" runs_as_program cmake "$work/cmake/stamp_to_output"
check "the static CMake build needs no libprodtag-stamp.so" \
  not bash -c "readelf -d '$work/cmake/stamp_to_output_static' | grep -q libprodtag-stamp"
check "the static CMake build writes what prodtag-stamp -o - writes" \
  runs_as_program static "$work/cmake/stamp_to_output_static"
summary
