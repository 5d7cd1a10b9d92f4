#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The audio thread's longest wait while the main thread seeks (see
# seek_stall.cpp), for this tree and, in the same run, for an earlier
# revision built with today's benchmark sources (default 639932c, before
# the playback object's 1.0). Usage: bash bench/seek_stall.sh [REV]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build.sh"
rev="${1:-639932c}"
bash "$root/scripts/install-deps.sh" >/dev/null
old="$root/build-bench-stall"
bench_build_against "$root" "$rev" "$old" seek_stall
new="$root/build-bench"
echo "== $rev"
"$old/build/bench/seek_stall"
echo "== this tree"
"$new/bench/seek_stall"
