#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Decoding speed: Google Benchmark over the three clips, table-driven and
# reference, plus opening a 100,000-frame file. Usage: bash bench/run.sh [benchmark options]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
bash "$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELKIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target decode_bench >/dev/null
"$build/bench/decode_bench" "$@"
