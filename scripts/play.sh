#!/usr/bin/env bash
# Sets up, builds and plays the bundled demo: in a window when a display exists, otherwise a
# headless render of its first ten seconds to an MP4, with the last frame as a PNG.
# Builds only what it plays (the player, the tool and the demo data) in Release, in its own
# folder (build-play, or $PLAY_BUILD_DIR), so a fresh machine gets to the demo quickly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --play-deps

BUILD_DIR="${PLAY_BUILD_DIR:-build-play}"
# -O2 rather than CMake's -O3: a quarter less compile time; the drawing is mostly the GL driver's.
# qztool links the player's formats rather than its own copy (which names JSON errors by path).
CONFIG=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DBUILD_TESTING=OFF
        -DQZ_TOOL_JSON_PATHS=OFF)
if command -v ccache >/dev/null 2>&1; then
  CONFIG+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" "${CONFIG[@]}" >/dev/null
# dist_files: the compressed manual pages, so that `cmake --install` works from this build too.
cmake --build "$BUILD_DIR" --target qzplay qztool demo_data dist_files

BIN="$BUILD_DIR/bin"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/qzplay" "$@"
fi
OUT="$(cd "$BUILD_DIR" && pwd)/demo"
"$BIN/qzplay" --render-video "$OUT.mp4" --screenshot "$OUT.png" --dump-state "$OUT.json" "$@"
echo "No display: rendered the demo headless to $OUT.mp4; the last frame is $OUT.png, the state $OUT.json"
