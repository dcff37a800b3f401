#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, headless render, window under Xvfb, fuzz smoke).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true
ctest --test-dir build --output-on-failure -j2 --timeout 300
