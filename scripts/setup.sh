#!/usr/bin/env bash
# Installs every Debian package the project needs (idempotent), then configures and builds.
#   scripts/setup.sh              packages + build into ./build
#   scripts/setup.sh --deps       packages only
#   scripts/setup.sh --test-deps  the packages that building, playing and the test suite need
#   scripts/setup.sh --play-deps  only the packages that building and playing need
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and playing: the compiler, the build tools and the libraries the player links.
# (glslang-tools only because glslang-dev's CMake files name its validator and refuse without it.)
PLAY_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsdl2-dev libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  nlohmann-json3-dev libstb-dev
  libfreetype-dev fonts-ipafont-mincho zlib1g-dev
  libfluidsynth-dev timgm6mb-soundfont
  glslang-dev glslang-tools libspirv-cross-c-shared-dev libmojoshader-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
)
# The test suite adds these (ffprobe checks the videos, Xvfb serves the window tests, the MIME
# tools check the installed file associations).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  ffmpeg xvfb xauth xfonts-base
  xdg-utils desktop-file-utils shared-mime-info
)
# Benchmarks, the sanitizer builds, fuzzing and the package check add these.
CHECK_PACKAGES=(
  clang libclang-rt-14-dev
  libbenchmark-dev libassimp-dev lintian
)
PACKAGES=("${PLAY_PACKAGES[@]}")
case "${1:-}" in
  --play-deps) ;;
  --test-deps) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  *) PACKAGES+=("${TEST_PACKAGES[@]}" "${CHECK_PACKAGES[@]}") ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
case "${1:-}" in --deps | --test-deps | --play-deps) exit 0 ;; esac

BUILD_DIR="${BUILD_DIR:-build}"
EXTRA=()
[ "${CI:-}" = "true" ] && EXTRA+=(-DQZ_WERROR=ON)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${EXTRA[@]}"
cmake --build "$BUILD_DIR"
