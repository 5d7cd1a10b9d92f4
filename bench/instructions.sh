#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Instructions per decoded pixel and per decoded audio sample, counted by
# callgrind (stable on a noisy machine), for the table-driven decoding and
# for the bit-at-a-time reference. Usage: bash bench/instructions.sh [FRAMES]
# (FRAMES for clips a to c, default 120; clip d has two and a half times as many)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build.sh"
frames="${1:-120}"
build="$root/build-bench"
bash "$root/scripts/install-deps.sh" >/dev/null
bench_build "$root" "$build" decode_clip decode_bench
work="$build/clips"
mkdir -p "$work"
"$build/bench/decode_clip" write "$work" "$frames" > "$work/clips.txt"

pixels_of() { sed -n "s/^$1.smk .*pixels=\([0-9]*\).*/\1/p" "$work/clips.txt"; }
samples_of() { sed -n "s/^$1.smk .*samples=\([0-9]*\).*/\1/p" "$work/clips.txt"; }

# Instructions spent inside one function (and what it calls, reading the
# file included). Clip d is read from its file, the others from memory.
count() {  # clip function [--reference]
  local out="$work/callgrind.$1.$2${3:-}.out"
  local from=""
  if [ "$1" = d ]; then from=--from-file; fi
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="SmackerDecoder::$2*" \
    "$build/bench/decode_clip" decode "$work/$1.smk" ${3:-} $from >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,
}

per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-44s %14s %14s %8s\n' "what" "tables" "reference" "ratio"
for clip in a b d; do
  px=$(pixels_of $clip)
  fast=$(count $clip DecodeFrame)
  ref=$(count $clip DecodeFrame --reference)
  printf '%-44s %14s %14s %8s\n' "clip $clip: instructions per decoded pixel" "$(per "$fast" "$px")" \
    "$(per "$ref" "$px")" "$(per "$ref" "$fast")"
done
samples=$(samples_of c)
fast=$(count c DecodeAudio)
ref=$(count c DecodeAudio --reference)
printf '%-44s %14s %14s %8s\n' "clip c: instructions per audio sample" "$(per "$fast" "$samples")" \
  "$(per "$ref" "$samples")" "$(per "$ref" "$fast")"
echo
for clip in a d; do
  echo "Most expensive functions while decoding clip $clip's pictures:"
  callgrind_annotate --inclusive=no "$work/callgrind.$clip.DecodeFrame.out" 2>/dev/null | sed -n '/^ *Ir/,$p' | sed -n '3,8p'
done
