#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, moves the prefix, and
# checks that GStreamer loads kelvraavisink from the moved tree, the
# plugin finding the library beside its own folder.
#
# installed_plugin_test.sh BUILD_DIR WORK_DIR LIBDIR
set -euo pipefail
build=$1 work=$2 libdir=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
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
echo "installed plugin test passed"
