#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The worst inputs we know, each played through in a process of its own in a
# Release build: every file in tests/fuzz/crashers/ and the hand-made hostile
# files (tests/fuzz/hostile/, tests/fuzz/hostile-small/).
#
# Per file: its size, the picture its header claims, the time of
# Smacker_Open, the slowest single Smacker_GetNextFrame, the total to play it
# through (at most FRAMES frames, default 100, each copied out with its
# palette and audio as a game would), the resident memory it added right
# after opening and at its peak, and the peak beyond what the picture
# requires: the decoder's frame and the caller's copy of it, 2 x width x height.
#
# Target: no file of 8 KB or less takes more than 50 ms in one call (opening
# included), or more than 64 MB resident beyond its picture. Files that miss
# it are marked.
# Each file is played RUNS times (default 3) and the run with the median
# slowest call is shown: the first touch of fresh memory varies with what the
# machine did before.
#
# Then a large file whose first packet's size word claims the whole file, as
# a damaged or wrapped size word inside an archive would: frame 0 is decoded
# from the file itself (SDL_RWFromFile). Target: at most 4 MiB resident
# beyond the picture and the frame index, and at most 4 MiB of the file read,
# however large the claim.
#
#   bash bench/worst_inputs.sh [FRAMES] [RUNS]
# REELKIT_WORST_BUILD names the build directory (default build-worst/);
# REELKIT_WORST_TIMEOUT the seconds after which one file is given up (600);
# REELKIT_WORST_LARGE_MB the size of the large file (200).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${REELKIT_WORST_BUILD:-$root/build-worst}"
frames="${1:-100}"
runs="${2:-3}"
limit="${REELKIT_WORST_TIMEOUT:-600}"
large_mb="${REELKIT_WORST_LARGE_MB:-200}"

bash "$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELKIT_BENCH=ON >/dev/null
cmake --build "$build" -j "${REELKIT_JOBS:-$(nproc)}" --target worst_inputs decode_clip >/dev/null
driver="$build/bench/worst_inputs"

printf 'Release build, at most %s frames per file, median of %s runs, %s\n\n' "$frames" "$runs" "$(date -u +%Y-%m-%d)"
printf '| file | bytes | picture | frames played | open ms | slowest call ms | total ms | after open MB | peak MB | beyond picture MB | target |\n'
printf '|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---|\n'
missed=0
for dir in crashers hostile hostile-small; do
  for file in "$root/tests/fuzz/$dir"/*; do
    name="$(basename "$file")"
    [ "$name" = README ] && continue
    lines=""
    for ((r = 0; r < runs; r++)); do
      if ! one="$(timeout "$limit" "$driver" "$file" --frames "$frames")"; then
        lines=""
        break
      fi
      lines+="$one"$'\n'
    done
    if [ -z "$lines" ]; then
      printf '| %s/%s | %s | | | | over %s s | | | | | missed |\n' "$dir" "$name" "$(stat -c %s "$file")" "$limit"
      missed=$((missed + 1))
      continue
    fi
    line="$(printf '%s' "$lines" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^slowest_ms=/) { split($i, kv, "="); print kv[2] "\t" $0 } }' |
      sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { sub(/^[^\t]*\t/, ""); print }')"
    [ -n "$line" ] || line="$(printf '%s' "$lines" | head -n 1)"
    row="$(awk -v dir="$dir" -v name="$name" '
      {
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        pic = v["width"] * v["height"]
        after = (v["rss_open_kb"] - v["rss_before_kb"]) / 1024
        peak = (v["peak_kb"] - v["rss_before_kb"]) / 1024
        beyond = peak - 2 * pic / 1048576
        if (beyond < 0) beyond = 0
        small = v["size"] <= 8192
        slow = v["slowest_ms"] > 50 || v["open_ms"] > 50
        big = beyond > 64
        verdict = !small ? "(over 8 KB)" : (slow ? (big ? "missed: time, memory" : "missed: time") : (big ? "missed: memory" : "met"))
        if ("refused" in v) {
          printf "| %s/%s | %d | refused | | %.1f | | | %.1f | %.1f | | %s |\n", dir, name, v["size"], v["open_ms"], after, peak, small ? "met" : "(over 8 KB)"
        } else {
          printf "| %s/%s | %d | %dx%d | %d of %d | %.1f | %.2f | %.1f | %.1f | %.1f | %.1f | %s |\n", dir, name, v["size"], v["width"], v["height"], v["played"], v["frames"], v["open_ms"], v["slowest_ms"], v["total_ms"], after, peak, beyond, verdict
        }
      }' <<<"$line")"
    printf '%s\n' "$row"
    case "$row" in *"| missed"*) missed=$((missed + 1)) ;; esac
  done
done

# The large file: clip d's header, trees and frame 0, then its other packets
# over and over up to the size, with frame 0's size word claiming it all.
large="$build/claims-whole-file.smk"
if [ "$(stat -c %s "$large" 2>/dev/null || echo 0)" != "$((large_mb << 20))" ]; then
  mkdir -p "$build/large-source"
  "$build/bench/decode_clip" write "$build/large-source" 2 >/dev/null
  python3 - "$build/large-source/d.smk" "$large" "$((large_mb << 20))" <<'PY'
import struct, sys
source, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(source, "rb").read()
frames = struct.unpack_from("<I", data, 12)[0] + (struct.unpack_from("<I", data, 20)[0] & 1)
first = 104 + 5 * frames + struct.unpack_from("<I", data, 52)[0]
packet0 = struct.unpack_from("<I", data, 104)[0] & ~3
head = bytearray(data[: first + packet0])
struct.pack_into("<I", head, 104, size - first)
rest = data[first + packet0 :]
with open(out, "wb") as f:
    f.write(head)
    written = len(head)
    while written < size:
        piece = rest[: size - written]
        f.write(piece)
        written += len(piece)
PY
fi
printf '\n| large file | MB | picture | frames played | slowest call ms | read MiB | after open MB | peak MB | beyond picture and index MB | target |\n'
printf '|---|---:|---|---:|---:|---:|---:|---:|---:|---|\n'
lines=""
for ((r = 0; r < runs; r++)); do
  lines+="$("$driver" "$large" --frames 1 --from-file)"$'\n'
done
line="$(printf '%s' "$lines" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^peak_kb=/) { split($i, kv, "="); print kv[2] "\t" $0 } }' |
  sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { sub(/^[^\t]*\t/, ""); print }')"
row="$(awk '
  {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    pic = v["width"] * v["height"]
    after = (v["rss_open_kb"] - v["rss_before_kb"]) / 1024
    peak = (v["peak_kb"] - v["rss_before_kb"]) / 1024
    beyond = peak - (2 * pic + 5 * v["frames"]) / 1048576
    if (beyond < 0) beyond = 0
    read = v["read_bytes"] / 1048576
    verdict = (beyond > 4 || read > 4) ? "missed" : "met"
    printf "| claims-whole-file | %.0f | %dx%d | %d of %d | %.2f | %.2f | %.1f | %.1f | %.1f | %s |\n", v["size"] / 1048576, v["width"], v["height"], v["played"], v["frames"], v["slowest_ms"], read, after, peak, beyond, verdict
  }' <<<"$line")"
printf '%s\n' "$row"
case "$row" in *"| missed"*) missed=$((missed + 1)) ;; esac
printf '\n%d file(s) missed the target.\n' "$missed"
