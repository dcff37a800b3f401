#!/usr/bin/env bash
# Sets up, builds and plays the bundled demo: in a window when a display exists, otherwise a
# headless render whose last frame is written as a PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BIN=build/bin
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/qzplay" "$@"
fi
OUT="$PWD/build/demo.png"
"$BIN/qzplay" --headless --frames 120 --screenshot "$OUT" --dump-state "$PWD/build/demo.json" "$@"
echo "No display: rendered 120 frames headless; the last frame is $OUT, the state build/demo.json"
