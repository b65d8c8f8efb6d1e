#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it. Arguments go to the program
# (for example: --batch letter.pdf --out anonymized/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELARION_BUILD_TESTS=OFF -DVELARION_BUILD_BENCH=OFF >/dev/null
cmake --build build-app -j "$(nproc)" --target velarion
exec build-app/bin/velarion "$@"
