#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it. Arguments go to the program
# (for example: --batch letter.pdf --out anonymized/); relative paths among them are taken from the
# folder the command is run in, not from the checkout.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# The same build folder and options as scripts/test.sh, so running and testing build the program once.
cmake -S "$root" -B "$root/build" -G Ninja -DVELARION_WERROR=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target velarion
exec "$root/build/bin/velarion" "$@"
