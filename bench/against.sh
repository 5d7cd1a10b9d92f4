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
rm -rf "$old"
git -C "$root" worktree add --detach "$old/src" "$rev" >/dev/null 2>&1
trap 'git -C "$root" worktree remove --force "$old/src" >/dev/null 2>&1 || true' EXIT
# Today's benchmark over the earlier library.
rm -rf "$old/src/bench"
cp -r "$root/bench" "$old/src/bench"
# Revisions before the encoder moved to reelkit::encoder named it smktest.
if ! grep -rq "namespace reelkit::encoder" "$old/src/tools/encoder"; then
  sed -i 's/reelkit::encoder/smktest/g' "$old/src/bench/"*.cpp "$old/src/bench/"*.h
fi
bench_build "$old/src" "$old/build" decode_bench
new="$root/build-bench"
bench_build "$root" "$new" decode_bench
echo "== $rev"
"$old/build/bench/decode_bench" --benchmark_filter="$filter"
echo "== this tree"
"$new/bench/decode_bench" --benchmark_filter="$filter"
