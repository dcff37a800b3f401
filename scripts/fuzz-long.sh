#!/usr/bin/env bash
# Fuzzes every target of build-fuzz (or the ones named) for SECONDS each, one per core at a time, on
# the seed corpus (valid files of every version, from fuzz_seeds and the demo sources) grown by
# earlier runs, with each format's dictionary. Prints executions, edges and corpus size per
# target; fails after any crash, leak, timeout or out-of-memory (the input is kept under
# build-fuzz/artifacts/ and the log under build-fuzz/logs/).
#   scripts/fuzz-long.sh SECONDS [TARGET ...]     (build-fuzz must be built: see fuzz/CMakeLists.txt)
#   QZ_FUZZ_RUNS=N     a target also stops after N executions (whichever comes first)
#   QZ_FUZZ_JOBS=N     targets run side by side (default: one per core)
#   QZ_FUZZ_TIMEOUT=S  a unit that takes longer is a failure (default 20)
# Do not pause it (SIGSTOP), nor starve it (nice beside a build that takes every core): the unit a
# paused or starved target was on is reported as a timeout, and -max_total_time counts the wait.
# Run a timeout's input again (build-fuzz/bin/fuzz_TARGET FILE) to tell a slow reader from a wait.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:?usage: scripts/fuzz-long.sh SECONDS [TARGET ...]}"
shift
BUILD="${QZ_FUZZ_BUILD:-build-fuzz}"
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets <"$BUILD/fuzz_targets.txt"; fi

# Seeds: regenerated every run (they are cheap), added to whatever the corpus already holds,
# with every input that once broke a target.
rm -rf "$BUILD/seeds"
mapfile -t sources < <(find demo/src -name '*.json' -o -name '*.fx' | sort)
"$BUILD/bin/fuzz_seeds" "$BUILD/seeds" "${sources[@]}" >/dev/null
mkdir -p "$BUILD/artifacts" "$BUILD/logs"
rm -f "$BUILD"/logs/*.result

# One target's run; its summary line (or its failure) lands in logs/TARGET.result.
fuzz_one() {
  local t="$1" corpus="$BUILD/corpus/$1" log="$BUILD/logs/$1.log" dict="fuzz/dict/${1#play_}.dict"
  mkdir -p "$corpus"
  [ -d "$BUILD/seeds/$t" ] && cp -n "$BUILD/seeds/$t"/* "$corpus/" 2>/dev/null || true
  [ -d "fuzz/regressions/$t" ] && cp -n "fuzz/regressions/$t"/* "$corpus/" 2>/dev/null || true
  local args=(-max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=1024 -malloc_limit_mb=256 -timeout="${QZ_FUZZ_TIMEOUT:-20}"
              -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-")
  if [ -f "$dict" ]; then args+=(-dict="$dict"); fi
  if [ -n "${QZ_FUZZ_RUNS:-}" ]; then args+=(-runs="$QZ_FUZZ_RUNS"); fi
  if ! "$BUILD/bin/fuzz_$t" "${args[@]}" "$corpus" >"$log" 2>&1; then
    echo "FAILED" >"$BUILD/logs/$t.result"
    return
  fi
  local runs rate edges
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || echo 0)
  printf '%-10s %12s %10s %8s %8s\n' "$t" "$runs" "$rate" "$edges" "$(ls "$corpus" | wc -l)" >"$BUILD/logs/$t.result"
}

# QZ_FUZZ_JOBS targets run side by side (default: one per core), each on one core.
jobs_max="${QZ_FUZZ_JOBS:-$(nproc)}"
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait

status=0
printf '%-10s %12s %10s %8s %8s\n' target executions exec/s edges corpus
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  result="$BUILD/logs/$t.result"
  if [ ! -f "$result" ] || grep -q '^FAILED' "$result"; then
    tail -n 40 "$BUILD/logs/$t.log"
    echo "fuzz_$t failed: the input is under $BUILD/artifacts/, the log is $BUILD/logs/$t.log"
    status=1
  else
    cat "$result"
  fi
done
exit $status
