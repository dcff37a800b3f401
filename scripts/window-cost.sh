#!/usr/bin/env bash
# Plays FILE in a real window under Xvfb for FRAMES frames and prints the share of one core the
# whole player used (user + system time of every thread, the rasteriser's included, over the
# wall time), with the frames it showed a second. Start-up is part of the run, so use a few
# hundred frames or more.
#   scripts/window-cost.sh [FILE [FRAMES]]      (needs build/bin/qzplay, xvfb-run; no FILE, or "":
#                                                what the player starts with)
#   QZ_CORES=0,1   runs the player on those cores only (taskset), as on a smaller machine
#   QZ_DATA=DIR    the data folder (default build/bin/Data)
set -euo pipefail
cd "$(dirname "$0")/.."
FILE="${1:-}"
FRAMES="${2:-600}"
BUILD="${BUILD_DIR:-build}"
[ -x "$BUILD/bin/qzplay" ] || { echo "window-cost: build $BUILD/bin/qzplay first"; exit 1; }
command -v xvfb-run >/dev/null || { echo "window-cost: xvfb-run is not installed"; exit 1; }
export SDL_AUDIODRIVER=dummy
PIN=()
if [ -n "${QZ_CORES:-}" ]; then
  PIN=(taskset -c "$QZ_CORES")
  export LP_NUM_THREADS="${LP_NUM_THREADS:-$(awk -F, '{print NF}' <<<"$QZ_CORES")}"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
xvfb-run -a -s '-screen 0 1600x900x24' \
  "${PIN[@]}" /usr/bin/time -f '%U %S %e' -o "$out/time" \
  "$BUILD/bin/qzplay" --data "${QZ_DATA:-$BUILD/bin/Data}" --frames "$FRAMES" ${FILE:+"$FILE"} >/dev/null 2>&1
read -r user system wall <"$out/time"
awk -v u="$user" -v s="$system" -v w="$wall" -v f="$FRAMES" -v file="${FILE:-(start)}" 'BEGIN {
  printf "%s: %d frames in %.2f s (%.1f a second), %.2f s user + %.2f s system: %.1f%% of one core\n",
    file, f, w, f / w, u, s, 100 * (u + s) / w }'
