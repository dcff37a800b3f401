#!/usr/bin/env bash
# Sets up, builds and runs every test: a short fixed-seed fuzz pass over every reader (when clang
# is there), then the unit, headless-render and window (Xvfb) tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true

if command -v clang++ >/dev/null 2>&1 && [ "${QZ_SKIP_FUZZ:-}" != "1" ]; then
  echo "== fuzz pass (ASan + UBSan + libFuzzer, fixed seed)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQZ_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-fuzz --target fuzz_qzv fuzz_qza fuzz_qzs fuzz_qzp fuzz_qzb fuzz_qzi fuzz_psd fuzz_wave fuzz_midi fuzz_fx
  corpus=build-fuzz/corpus
  rm -rf "$corpus"
  for f in qzv qza qzs qzp qzb qzi psd wave midi fx; do mkdir -p "$corpus/$f"; done
  find build/bin/Data -iname '*.qzv' -exec cp {} "$corpus/qzv/" \;
  find build/bin/Data -iname '*.qza' -exec cp {} "$corpus/qza/" \;
  find build/bin/Data -iname '*.qzs' -exec cp {} "$corpus/qzs/" \;
  find build/bin/Data -iname '*.fx' -exec cp {} "$corpus/fx/" \;
  for f in qzv qza qzs qzp qzb qzi psd wave midi fx; do
    if ! build-fuzz/bin/fuzz_$f -seed=1 -runs=30000 -max_total_time=15 -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/ "$corpus/$f" >build-fuzz/fuzz_$f.log 2>&1; then
      tail -n 40 build-fuzz/fuzz_$f.log
      echo "fuzz_$f found a crash (input saved under build-fuzz/)"
      exit 1
    fi
    echo "fuzz_$f: $(grep -E '^Done' build-fuzz/fuzz_$f.log || echo done)"
  done
fi

echo "== tests"
ctest --test-dir build --output-on-failure -j2 --timeout 300
