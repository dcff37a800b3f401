#!/usr/bin/env bash
# Plays the demo movie headless (it loops) for SOAK_SECONDS (3600) and samples the player's
# resident memory every SOAK_EVERY (10) seconds into build/soak.csv (seconds since the start,
# VmRSS in kB). Prints the figure at the end of the warm-up and the spread after it: a flat line
# is the goal.
#   scripts/soak.sh [SECONDS]        (needs build/bin/qzplay and its Data folder)
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION="${1:-${SOAK_SECONDS:-3600}}"
EVERY="${SOAK_EVERY:-10}"
WARMUP="${SOAK_WARMUP:-60}"   # seconds counted as the first loops (the movie is 4 s long)
BUILD="${BUILD_DIR:-build}"
OUT="$BUILD/soak.csv"
export SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true
[ -x "$BUILD/bin/qzplay" ] || { echo "soak: build $BUILD/bin/qzplay first"; exit 1; }

"$BUILD/bin/qzplay" --headless --data "$BUILD/bin/Data" --frames 1000000000 --size 640x360 >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
echo "seconds,rss_kb" >"$OUT"
begin=$SECONDS
while [ $((SECONDS - begin)) -lt "$DURATION" ]; do
  sleep "$EVERY"
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || { echo "soak: the player stopped"; exit 1; }
  echo "$((SECONDS - begin)),$rss" >>"$OUT"
done
kill "$pid"
wait "$pid" 2>/dev/null || true
trap - EXIT
awk -F, -v warm="$WARMUP" 'NR > 1 {
    if ($1 <= warm) first = $2;
    else { n++; if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2; last = $2 }
  } END {
    printf "soak: %d samples; RSS at %d s %d kB; after it min %d kB, max %d kB, last %d kB, spread %.1f MB\n",
      n, warm, first, min, max, last, (max - min) / 1024.0
  }' "$OUT"
