#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks what was installed,
# moves the prefix elsewhere, then builds and runs the host in host/ against
# the moved tree twice: found as a CMake package, and through pkg-config.
# Fails at the first step that fails.
#
# install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR INCLUDEDIR VERSION
#                 SOVERSION C_COMPILER GENERATOR [HOST_FLAGS]
# HOST_FLAGS go to every compile and link of the host (the sanitizer
# runtime, when the library is sanitized).
set -euo pipefail
if [ $# -lt 9 ]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR INCLUDEDIR VERSION SOVERSION C_COMPILER GENERATOR [HOST_FLAGS]" >&2
  exit 2
fi
build=$1 source=$2 work=$3 libdir=$4 includedir=$5 version=$6 soversion=$7 cc=$8 generator=$9
host_flags=${10:-}
host_src=$(cd "$(dirname "$0")/host" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
moved=$work/moved

step "bring the build tree up to date"
cmake --build "$build"

step "install into $stage"
cmake --install "$build" --prefix "$stage"
(cd "$stage" && find . | LC_ALL=C sort)

step "check the installed files"
lib=$stage/$libdir
[ -f "$lib/libKelvraAVI2.so.$version" ] && [ ! -L "$lib/libKelvraAVI2.so.$version" ] ||
  fail "$lib/libKelvraAVI2.so.$version is not a file"
[ "$(readlink "$lib/libKelvraAVI2.so.$soversion")" = "libKelvraAVI2.so.$version" ] ||
  fail "libKelvraAVI2.so.$soversion does not link to libKelvraAVI2.so.$version"
[ "$(readlink "$lib/libKelvraAVI2.so")" = "libKelvraAVI2.so.$soversion" ] ||
  fail "libKelvraAVI2.so does not link to libKelvraAVI2.so.$soversion"
soname=$(readelf -d "$lib/libKelvraAVI2.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libKelvraAVI2.so.$soversion" ] || fail "soname is '$soname'"
cmp -s "$source/include/KelvraAVI2.h" "$stage/$includedir/KelvraAVI2.h" ||
  fail "the installed header differs from include/KelvraAVI2.h"
for f in KelvraAVI2Config.cmake KelvraAVI2ConfigVersion.cmake KelvraAVI2Targets.cmake; do
  [ -f "$lib/cmake/KelvraAVI2/$f" ] || fail "$libdir/cmake/KelvraAVI2/$f is missing"
done
[ -f "$lib/pkgconfig/KelvraAVI2.pc" ] || fail "$libdir/pkgconfig/KelvraAVI2.pc is missing"

step "no installed text file names the build tree, the sources or the prefix"
for p in "$build" "$source" "$stage"; do
  if hits=$(grep -rIlF -- "$p" "$stage"); then
    fail "installed files name $p: $hits"
  fi
done

step "move the prefix to $moved"
mv "$stage" "$moved"
lib=$moved/$libdir

# The host must have taken the library from the moved prefix.
uses_moved_library() {
  local resolved
  resolved=$(ldd "$1" | sed -n 's/.*libKelvraAVI2\.so\.[0-9]* => \([^ ]*\).*/\1/p')
  [ "$resolved" = "$lib/libKelvraAVI2.so.$soversion" ] ||
    fail "$1 loads libKelvraAVI2 from '$resolved', not from $lib"
}

# Asks for a version when configuring the host; prints nothing.
configure_host() {
  local dir=$1
  shift
  cmake -S "$host_src" -B "$dir" -G "$generator" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$host_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$host_flags" \
    -DCMAKE_PREFIX_PATH="$moved" \
    "$@"
}

step "host through find_package"
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}
configure_host "$work/host-cmake" -DKELVRA_REQUIRE_VERSION="$major.$minor"
grep -qx "KelvraAVI2_DIR:PATH=$lib/cmake/KelvraAVI2" "$work/host-cmake/CMakeCache.txt" ||
  fail "the host did not find the package in $lib/cmake/KelvraAVI2"
cmake --build "$work/host-cmake"
uses_moved_library "$work/host-cmake/host"
"$work/host-cmake/host" "$work/cmake.avi"

step "a host asking for the next major version is refused"
if configure_host "$work/host-next" -DKELVRA_REQUIRE_VERSION="$((major + 1)).0" \
  >"$work/host-next.log" 2>&1; then
  fail "find_package(KelvraAVI2 $((major + 1)).0) accepted version $version"
fi
grep -q "KelvraAVI2" "$work/host-next.log" || fail "the refusal does not name the package"

step "host through pkg-config"
export PKG_CONFIG_PATH=$lib/pkgconfig
pc_version=$(pkg-config --modversion KelvraAVI2)
[ "$pc_version" = "$version" ] || fail "pkg-config says version '$pc_version'"
pc_libdir=$(pkg-config --variable=libdir KelvraAVI2)
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$lib" && pwd -P)" ] ||
  fail "pkg-config gives libdir $pc_libdir"
# shellcheck disable=SC2046  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror $host_flags "$host_src/host.c" \
  $(pkg-config --cflags --libs KelvraAVI2) -o "$work/host-pc"
LD_LIBRARY_PATH=$lib uses_moved_library "$work/host-pc"
LD_LIBRARY_PATH=$lib "$work/host-pc" "$work/pkg-config.avi"

echo "install test passed"
