#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it. Arguments go to the program
# (for example: --batch letter.pdf --out anonymized/); relative paths among them are taken from the
# folder the command is run in, not from the checkout.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-app" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELARION_BUILD_TESTS=OFF -DVELARION_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-app" -j "$(nproc)" --target velarion
exec "$root/build-app/bin/velarion" "$@"
