#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Decoding speed: Google Benchmark over the three clips, table-driven and
# reference, plus opening a 100,000-frame file. Usage: bash bench/run.sh [benchmark options]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build.sh"
build="$root/build-bench"
bash "$root/scripts/install-deps.sh" >/dev/null
bench_build "$root" "$build" decode_bench
"$build/bench/decode_bench" "$@"
