#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Decoding time of this tree against an earlier revision, in one run on the
# same machine: the earlier library is built from REV with today's benchmark
# sources, then both benchmarks run one after the other.
# Usage: bash bench/against.sh REV [benchmark filter, default clip d]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build.sh"
rev="${1:?usage: bench/against.sh REV [FILTER]}"
filter="${2:-DecodeClip/d_long_codes_from_file}"
bash "$root/scripts/install-deps.sh" >/dev/null
old="$root/build-bench-against"
bench_build_against "$root" "$rev" "$old" decode_bench
new="$root/build-bench"
echo "== $rev"
"$old/build/bench/decode_bench" --benchmark_filter="$filter"
echo "== this tree"
"$new/bench/decode_bench" --benchmark_filter="$filter"
