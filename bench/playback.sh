#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The playback object: pixels per second converted into each pixel format
# (640x480), and the playback loop's frames per second and allocations per
# frame once running. Usage: bash bench/playback.sh [benchmark options]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
bash "$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELKIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target playback_bench >/dev/null
"$build/bench/playback_bench" "$@"
