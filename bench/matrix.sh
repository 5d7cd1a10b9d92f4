#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The speed matrix: every benchmark clip in every build flavour a user gets,
# this tree against revision REV, in one run.
#
#   clips   a b c d (bench_clips.h), e (long full codes), m (music-like sound)
#   builds  o3: GCC Release (-O3); o2: GCC RelWithDebInfo (-O2); clang: clang Release (-O3)
#
# For every cell: callgrind instructions per decoded pixel (a b d e: inside
# DecodeFrame) or per decoded audio sample and channel (c m: inside
# DecodeAudio), and the wall time of decoding the clip from its file through
# the public API, as frames per second and as the ratio REV time / this
# tree's time (above 1: this tree is faster). A cell more than 3 % slower
# than REV is flagged SLOWER; "to o3" is the cell's time over the o3 build's
# for the same clip in the same tree.
#
# Wall times are the fastest of ROUNDS alternating runs of the two builds
# (each run decodes the clip again and again for a quarter of a second and
# keeps its fastest pass), pinned to one CPU (MATRIX_CPU, default the last);
# "spread" is how far this tree's runs of a cell lay apart.
#
# Usage: bash bench/matrix.sh REV [ROUNDS, default 5]
# Environment: MATRIX_CLIPS (default "a b c d e m"), MATRIX_BUILDS (default
# "o3 o2 clang"), MATRIX_FRAMES (clip length scale, default 120),
# MATRIX_CPU, REELKIT_JOBS (build jobs, default the cores). REV's library is built
# with this tree's benchmark sources, so REV must have them build (any
# revision whose encoder is reelkit::encoder). Builds stay in build-matrix/
# for the next run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rev="${1:?usage: bench/matrix.sh REV [ROUNDS]}"
rounds="${2:-5}"
clips="${MATRIX_CLIPS:-a b c d e m}"
builds="${MATRIX_BUILDS:-o3 o2 clang}"
frames="${MATRIX_FRAMES:-120}"
cpu="${MATRIX_CPU:-$(($(nproc) - 1))}"
jobs="${REELKIT_JOBS:-$(nproc)}"
bash "$root/scripts/install-deps.sh" >/dev/null
hash="$(git -C "$root" rev-parse --short "$rev^{commit}")"
out="$root/build-matrix"
results="$out/results"
rm -rf "$results"
mkdir -p "$results"

# REV's sources, with this tree's benchmark; files are copied only where
# they differ, so that a rebuild compiles only what changed.
old="$out/rev-$hash/src"
if [ ! -d "$old" ]; then
  git -C "$root" worktree add --detach "$old" "$hash" >/dev/null 2>&1
fi
for f in "$root"/bench/*; do
  cmp -s "$f" "$old/bench/$(basename "$f")" || cp "$f" "$old/bench/"
done

build() {  # source build flavour
  local type=Release cc=gcc cxx=g++
  case "$3" in
    o2) type=RelWithDebInfo ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=$type -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
    -DREELKIT_BENCH=ON -DBUILD_TESTING=OFF -DREELKIT_BUILD_TESTS=OFF -DREELKIT_BUILD_TOOLS=OFF -DREELKIT_BUILD_VAULTSCOUT=OFF >/dev/null
  cmake --build "$2" -j "$jobs" --target decode_clip >/dev/null
}
tool() { echo "$out/$1-$2/bench/decode_clip"; }  # new|old flavour
for b in $builds; do
  build "$root" "$out/new-$b" "$b"
  build "$old" "$out/old-$hash-$b" "$b"
done
for b in $builds; do ln -sfn "old-$hash-$b" "$out/old-$b"; done

# The clips, written once by this tree's encoder; again when the generator
# or the length changes.
work="$out/clips"
stamp="$(cat "$root/bench/bench_clips.cpp" "$root/bench/bench_clips.h" | md5sum | cut -c1-12)-$frames"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$work"
  mkdir -p "$work"
  first="$(echo "$builds" | cut -d' ' -f1)"
  "$(tool new "$first")" write "$work" "$frames" abcdem >"$work/clips.txt"
  echo "$stamp" >"$work/stamp"
fi
field() { sed -n "s/^$1.smk .*$2=\([0-9]*\).*/\1/p" "$work/clips.txt"; }

# Instruction counts: stable whatever else the machine does, so they run
# four at a time.
count() {  # side flavour clip
  local fn=DecodeFrame
  case "$3" in c | m) fn=DecodeAudio ;; esac
  local file="$results/$1-$2-$3.callgrind"
  valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect="SmackerDecoder::$fn*" \
    "$(tool "$1" "$2")" decode "$work/$3.smk" --from-file >/dev/null 2>&1
  callgrind_annotate "$file" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d , \
    >"$results/$1-$2-$3.ir"
}
export -f count tool
export out results work
for b in $builds; do for c in $clips; do for s in new old; do echo "$s $b $c"; done; done; done |
  xargs -P 4 -L 1 bash -c 'count "$0" "$1" "$2"'

# Wall time: the two builds alternate, each round in the other order.
for r in $(seq 1 "$rounds"); do
  for b in $builds; do
    for c in $clips; do
      order="old new"
      if [ $((r % 2)) = 0 ]; then order="new old"; fi
      for s in $order; do
        taskset -c "$cpu" "$(tool "$s" "$b")" time "$work/$c.smk" 0.25 | sed -n 's/^best \([0-9.]*\).*/\1/p' \
          >>"$results/$s-$b-$c.t"
      done
    done
  done
done

best() { sort -g "$1" | head -1; }
worst() { sort -g "$1" | tail -1; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
echo "Matrix: this tree ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- reelkit || echo '+changes')) against $hash, $rounds rounds on CPU $cpu"
echo
echo "| clip | build | instructions | $hash | frames/s | $hash frames/s | wall ratio | to o3 | spread | |"
echo "|---|---|---|---|---|---|---|---|---|---|"
slower=0
for c in $clips; do
  units=$(field "$c" pixels)
  unit=px
  case "$c" in c | m) units=$(field "$c" samples) unit=sample ;; esac
  n=$(field "$c" frames)
  for b in $builds; do
    irNew=$(cat "$results/new-$b-$c.ir")
    irOld=$(cat "$results/old-$b-$c.ir")
    tNew=$(best "$results/new-$b-$c.t")
    tOld=$(best "$results/old-$b-$c.t")
    tO3=$(best "$results/new-o3-$c.t" 2>/dev/null || echo "$tNew")
    ratio=$(calc %.3f "$tOld / $tNew")
    flag=""
    if awk "BEGIN { exit !($ratio < 0.97) }"; then
      flag=SLOWER
      slower=$((slower + 1))
    fi
    echo "| $c | $b | $(calc %.2f "$irNew / $units")/$unit | $(calc %.2f "$irOld / $units") | $(calc %.0f "$n / $tNew") | $(calc %.0f "$n / $tOld") | $ratio | $(calc %.2f "$tNew / $tO3") | $(calc %.0f%% "100 * ($(worst "$results/new-$b-$c.t") / $tNew - 1)") | $flag |"
  done
done
echo
echo "$slower cell(s) more than 3 % slower than $hash. Callgrind profiles: $results/*.callgrind"
