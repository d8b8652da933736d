#!/usr/bin/env bash
# Installs what building and testing needs on a fresh Debian machine:
# the compiler and build tools, GoogleTest, the reference readers that
# the interop tests check written files with (ffmpeg, GStreamer, mediainfo),
# GStreamer's development packages for the kelvraavisink element, with an
# H.264 encoder (x264enc) and AAC and AC-3 encoders (avenc_aac, avenc_ac3) for its tests,
# clang with its fuzzer and sanitizer runtimes for the fuzz drivers, and
# mingw-w64 with wine for the Windows builds and their tests (32-bit wine,
# wine32:i386, for the 32-bit build's).
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v nm >/dev/null 2>&1 || need+=(binutils)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v ffmpeg >/dev/null 2>&1 || need+=(ffmpeg)
command -v ffprobe >/dev/null 2>&1 || need+=(ffmpeg)
pkg-config --exists libavformat libavcodec libavutil 2>/dev/null || need+=(libavformat-dev)
command -v gst-launch-1.0 >/dev/null 2>&1 || need+=(gstreamer1.0-tools)
command -v mediainfo >/dev/null 2>&1 || need+=(mediainfo)
ls /usr/lib/*/gstreamer-1.0/libgstavi.so >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-good)
pkg-config --exists gstreamer-1.0 2>/dev/null || need+=(libgstreamer1.0-dev)
pkg-config --exists gstreamer-video-1.0 gstreamer-audio-1.0 2>/dev/null ||
  need+=(libgstreamer-plugins-base1.0-dev)
ls /usr/lib/*/gstreamer-1.0/libgstx264.so >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-ugly)
ls /usr/lib/*/gstreamer-1.0/libgstlibav.so >/dev/null 2>&1 || need+=(gstreamer1.0-libav)
command -v clang++ >/dev/null 2>&1 || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need+=(libclang-rt-14-dev)
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686-posix)
command -v wine >/dev/null 2>&1 || need+=(wine wine64)
# 32-bit wine for the 32-bit Windows build's tests: a multiarch package on
# an amd64 system, which needs the i386 architecture added first.
i386=""
if [ ! -x /usr/lib/wine/wine ] && [ "$(dpkg --print-architecture)" = amd64 ]; then
  need+=(wine32:i386)
  i386=yes
fi
/usr/bin/python3 -c 'import pytest' >/dev/null 2>&1 || need+=(python3-pytest)
/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || need+=(python3-numpy)
# The Python tests also read written pictures with OpenCV and install the
# package into a virtual environment.
/usr/bin/python3 -c 'import cv2' >/dev/null 2>&1 || need+=(python3-opencv)
/usr/bin/python3 -c 'import ensurepip' >/dev/null 2>&1 || need+=(python3-venv)
/usr/bin/python3 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' >/dev/null 2>&1 || need+=(python3-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if [ -n "$i386" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
