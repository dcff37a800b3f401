#!/usr/bin/env bash
# Renders the README's screenshots of the demo headless into docs/screenshots, with the player
# and the demo data of a build folder (build, or $BUILD_DIR; built here when missing).
#   scripts/screenshots.sh [WxH]     (960x540 unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD_DIR" --target qzplay demo_data
cmake -DQZPLAY="$BUILD_DIR/bin/qzplay" -DDATA="$BUILD_DIR/bin/Data" -DOUT="$PWD/docs/screenshots" \
      -DSIZE="${1:-960x540}" -P demo/screenshots.cmake
ls -l docs/screenshots
