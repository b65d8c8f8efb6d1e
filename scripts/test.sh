#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs all tests.
#   scripts/test.sh                       normal build in build/
#   VELARION_SANITIZE=1 scripts/test.sh   AddressSanitizer + UBSan (+ LeakSanitizer) build in build-asan/
#   VELARION_RELEASE=1 scripts/test.sh    optimized Release build in build-release/
#   VELARION_TSAN=1 scripts/test.sh       ThreadSanitizer build in build-tsan/ running the tests that share
#                                         state between threads (names with "Thread" or "Concurren"), but
#                                         for the window tests: Qt's own threads and locks are not
#                                         instrumented, so ThreadSanitizer reports races inside Qt there
# Extra arguments go to ctest (for example: -L detection).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

if [ "${VELARION_SANITIZE:-0}" = "1" ]; then
  BUILD_DIR=${BUILD_DIR:-build-asan}
  EXTRA=(-DVELARION_SANITIZE=ON -DVELARION_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
elif [ "${VELARION_TSAN:-0}" = "1" ]; then
  BUILD_DIR=${BUILD_DIR:-build-tsan}
  EXTRA=(-DVELARION_TSAN=ON -DVELARION_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  set -- -R "Thread|Concurren" -LE ui "$@"
elif [ "${VELARION_RELEASE:-0}" = "1" ]; then
  BUILD_DIR=${BUILD_DIR:-build-release}
  EXTRA=(-DCMAKE_BUILD_TYPE=Release)
else
  BUILD_DIR=${BUILD_DIR:-build}
  EXTRA=()
fi
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DVELARION_WERROR=ON "${EXTRA[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 600 "$@"
