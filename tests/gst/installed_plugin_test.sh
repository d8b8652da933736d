#!/usr/bin/env bash
# Checks that gst-inspect-1.0 lists kelvraavisink from the build tree,
# with its request pads, its properties and the library's version; then installs the build tree into
# a scratch prefix, moves the prefix, and checks that GStreamer loads the
# element from the moved tree, the plugin finding the library beside its
# own folder.
#
# installed_plugin_test.sh BUILD_DIR WORK_DIR LIBDIR VERSION
set -euo pipefail
build=$1 work=$2 libdir=$3 version=$4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"

inspected=$(GST_PLUGIN_PATH="$build/gst" GST_REGISTRY="$work/build-registry.bin" \
  gst-inspect-1.0 kelvraavisink) || fail "gst-inspect-1.0 does not find kelvraavisink in $build/gst"
for want in "Filename *$build/gst/libgstkelvraavi.so" "SINK template: 'video_%u'" \
  "SINK template: 'audio_%u'" "Availability: On request" "^  location  " "^  flush-interval  " \
  "^  update-headers-interval:" "^  side-data  " "^  Version  *$version$"; do
  grep -q -- "$want" <<<"$inspected" || fail "gst-inspect-1.0 kelvraavisink shows no '$want': $inspected"
done
if grep -q "SRC template" <<<"$inspected"; then fail "kelvraavisink has a source pad"; fi

cmake --install "$build" --prefix "$work/stage" >/dev/null
plugin=$libdir/gstreamer-1.0/libgstkelvraavi.so
[ -f "$work/stage/$plugin" ] || fail "the plugin is not installed as <prefix>/$plugin"
mv "$work/stage" "$work/moved"
resolved=$(env -u LD_LIBRARY_PATH ldd "$work/moved/$plugin" |
  sed -n 's/.*libKelvraAVI2\.so\.[0-9]* => \([^ ]*\).*/\1/p')
[ "$(readlink -f "$resolved")" = "$(readlink -f "$work/moved/$libdir/libKelvraAVI2.so.0")" ] ||
  fail "the moved plugin loads the library from '$resolved'"
listed=$(env -u LD_LIBRARY_PATH GST_PLUGIN_PATH="$work/moved/$libdir/gstreamer-1.0" \
  GST_REGISTRY="$work/registry.bin" gst-inspect-1.0 kelvraavisink)
grep -q "Filename *$work/moved/$plugin" <<<"$listed" ||
  fail "gst-inspect-1.0 did not load the element from the moved prefix: $listed"
echo "build-tree and installed plugin test passed"
