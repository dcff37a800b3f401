#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit, headless-render and window (Xvfb) tests; then,
# when clang is there, every fuzz target for QZ_FUZZ_SECONDS (30) on its seed corpus, the whole
# suite again under AddressSanitizer + UBSan, and the loader-thread tests under ThreadSanitizer.
#   QZ_SKIP_FUZZ=1       skips the sanitizer builds and the fuzz pass
#   QZ_FUZZ_SECONDS=N    seconds per fuzz target
# Each part prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
export SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true
FUZZ_SECONDS="${QZ_FUZZ_SECONDS:-30}"
start=$SECONDS
part() { echo "== $1 ($((SECONDS - start)) s so far)"; }

part "setup and build"
scripts/setup.sh

part "tests"
ctest --test-dir build --output-on-failure -j2 --timeout 300

if ! command -v clang++ >/dev/null 2>&1 || [ "${QZ_SKIP_FUZZ:-}" = "1" ]; then
  part "done (no sanitizer builds)"
  exit 0
fi

# One clang build serves the fuzz targets and the sanitized test suite: QZ_FUZZ builds every
# library with ASan + UBSan and the fuzzer's coverage hooks.
part "sanitizer build (ASan + UBSan, libFuzzer)"
EXTRA=()
[ "${CI:-}" = "true" ] && EXTRA+=(-DQZ_WERROR=ON)
# The sanitizer builds compile everything twice more: a compiler cache, where there is one,
# makes a second run cheap.
command -v ccache >/dev/null 2>&1 &&
  EXTRA+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "${EXTRA[@]}" >/dev/null
cmake --build build-fuzz

part "fuzz pass (${FUZZ_SECONDS} s per target)"
scripts/fuzz-long.sh "$FUZZ_SECONDS"

part "tests under ASan + UBSan"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
# Thread-local storage is not scanned for pointers: with this glibc the checker's record of the
# GL driver's dynamic thread-local blocks goes stale once the driver is unloaded, and its tracer
# then faults at exit ("Tracer caught signal 11"). Not scanning can only report more leaks, never
# hide one; what the loader and a library keep there is in the suppressions.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0:use_tls=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The packaging tests check files, not memory: they are left to the first run. The window tests
# run without leak checking: the X GL driver is unloaded at exit, so what it keeps has no module
# name left to suppress it by.
window_tests='CliTest.RealWindowUnderXvfb|MenuWindowTest\.'
ctest --test-dir build-fuzz --output-on-failure -j2 --timeout 900 -E "InstallTest\.|$window_tests"
ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}" \
  ctest --test-dir build-fuzz --output-on-failure -j2 --timeout 900 -R "$window_tests"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

part "loader-thread and sound-device tests under ThreadSanitizer"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_TSAN=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "${EXTRA[@]}" >/dev/null
cmake --build build-tsan --target app_tests character_tests sound_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
build-tsan/bin/app_tests --gtest_filter='LoaderTest.*'
build-tsan/bin/character_tests --gtest_filter='ModelLoader.*:ModelSlots.*'
# The synthesizer library loads its soundfont on OpenMP worker threads, which are not instrumented.
OMP_NUM_THREADS=1 build-tsan/bin/sound_tests --gtest_filter='DeviceClock.*'
unset TSAN_OPTIONS

part "done"
