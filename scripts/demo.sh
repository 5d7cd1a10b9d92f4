#!/usr/bin/env bash
# The demo: installs what is missing and builds everything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$root/build" -j "$(nproc)"
echo "Built libreelkit.so and vaultscout in $root/build."
