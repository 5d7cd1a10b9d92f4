#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The playback object: pixels per second converted into each pixel format
# (640x480), and the playback loop's frames per second and allocations per
# frame once running. Usage: bash bench/playback.sh [benchmark options]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build.sh"
build="$root/build-bench"
bash "$root/scripts/install-deps.sh" >/dev/null
bench_build "$root" "$build" playback_bench
"$build/bench/playback_bench" "$@"
