#!/usr/bin/env bash
# Sets up, builds and runs the test suite: unit tests, headless render tests that probe pixels,
# the window tests under Xvfb and the packaging tests.
#   scripts/test.sh          the suite (what a newcomer runs; about 15 minutes on a fresh 2-core machine)
#   scripts/test.sh --all    then, with clang: every fuzz target for QZ_FUZZ_SECONDS (30) on its seed
#                            corpus, the whole suite again under AddressSanitizer + UBSan, and the
#                            loader-thread tests under ThreadSanitizer (what CI runs: .ci/run)
# Each part prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
ALL=0
case "${1:-}" in
  --all) ALL=1 ;;
  "") ;;
  -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "test.sh: unknown option '$1' (--all or nothing)" >&2; exit 2 ;;
esac
export SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true
FUZZ_SECONDS="${QZ_FUZZ_SECONDS:-30}"
start=$SECONDS
part() { echo "== $1 ($((SECONDS - start)) s so far)"; }

part "setup"
if [ "$ALL" = 1 ]; then scripts/setup.sh --deps; else scripts/setup.sh --test-deps; fi

EXTRA=()
[ "${CI:-}" = "true" ] && EXTRA+=(-DQZ_WERROR=ON)
# The sanitizer builds compile everything twice more: a compiler cache, where there is one,
# makes a second run cheap.
command -v ccache >/dev/null 2>&1 &&
  EXTRA+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

part "build"
# -O2 without debug information: the tests need no debugger, and line tables cost a third of the
# compile time. The benchmarks are built (and so kept compiling) by the full run only.
CONFIG=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
        "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
[ "$ALL" = 1 ] || CONFIG+=(-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
cmake -S . -B build "${CONFIG[@]}" "${EXTRA[@]}" >/dev/null
cmake --build build

part "tests"
ctest --test-dir build --output-on-failure -j2 --timeout 300

if [ "$ALL" = 0 ]; then
  part "done (scripts/test.sh --all adds the fuzz pass and the sanitizer builds)"
  exit 0
fi
if ! command -v clang++ >/dev/null 2>&1; then
  echo "test.sh --all: clang++ is needed for the sanitizer builds and the fuzz pass" >&2
  exit 1
fi

# One clang build serves the fuzz targets and the sanitized test suite: QZ_FUZZ builds every
# library with ASan + UBSan and the fuzzer's coverage hooks.
part "sanitizer build (ASan + UBSan, libFuzzer)"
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
window_tests='CliTest.RealWindowUnderXvfb|MenuWindowTest\.|LoadWindowTest\.'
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
