#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Peak memory of reelkit-encode, which streams: 600 frames of 640x480 (or the
# count given), once as 8-bit paletted BMPs and once as true-colour PNGs,
# measured as /usr/bin/time -v's maximum resident set size against the 64 MB
# target. Builds reelkit-encode in build-bench/ (Release) unless
# REELKIT_ENCODE names a built one. Usage: bash bench/encode_memory.sh [FRAMES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
frames="${1:-600}"
target_mb=64

encode="${REELKIT_ENCODE:-}"
if [ -z "$encode" ]; then
  build="$root/build-bench"
  bash "$root/scripts/install-deps.sh" >/dev/null
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "${REELKIT_JOBS:-$(nproc)}" --target reelkit-encode >/dev/null
  encode="$build/tools/reelkit-encode"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Frames as an intro has them: a still gradient, a panel of noise that moves,
# a bar and a box crossing the picture. Plain Python, no imaging modules.
python3 - "$work" "$frames" <<'EOF'
import os, random, struct, sys, zlib
work, count = sys.argv[1], int(sys.argv[2])
W, H = 640, 480
os.makedirs(f"{work}/paletted"); os.makedirs(f"{work}/truecolour")
rng = random.Random(7)
noise = bytes(rng.randrange(64, 128) for _ in range(160 * 120 * 2))
palette = b"".join(bytes((min(255, i * 4) if i < 64 else 0, (i * 3) % 256, 255 - i, 0)) for i in range(256))
gradient_rows = [bytes((x // 10 + y // 8) % 64 for x in range(W)) for y in range(H)]
for f in range(count):
    rows = [bytearray(r) for r in gradient_rows]
    px, py = (f * 3) % (W - 160), 60 + (f % 100)
    for y in range(120):
        off = (f * 160 + y * 160) % (len(noise) - 160)
        rows[py + y][px:px + 160] = noise[off:off + 160]
    bx = (f * 7) % (W - 64)
    for y in range(300, 364):
        rows[y][bx:bx + 64] = bytes([200]) * 64
    for y in range(440, 452):
        rows[y][0:(f * 5) % W] = bytes([230]) * ((f * 5) % W)
    # 8-bit BMP, rows bottom-up (640 is a multiple of 4: no row padding).
    data = b"".join(bytes(r) for r in reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + 1024 + len(data), 0, 0, 14 + 40 + 1024)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    with open(f"{work}/paletted/{f:04d}.bmp", "wb") as out:
        out.write(header + info + palette + data)
    # The same picture in true colour, as a PNG.
    rgb = bytearray()
    for r in rows:
        rgb += b"\0" + b"".join(bytes((palette[4 * i + 2], palette[4 * i + 1], palette[4 * i])) for i in r)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(bytes(rgb), 1)) + chunk(b"IEND", b""))
    with open(f"{work}/truecolour/{f:04d}.png", "wb") as out:
        out.write(png)
EOF

status=0
for kind in paletted truecolour; do
  /usr/bin/time -v "$encode" -o "$work/$kind.smk" --fps 30 "$work/$kind" >"$work/out.txt" 2>"$work/time.txt"
  peak_kb="$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")"
  seconds="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
  peak_mb=$(( (peak_kb + 1023) / 1024 ))
  verdict="under"
  if [ "$peak_mb" -ge "$target_mb" ]; then verdict="OVER"; status=1; fi
  printf '%-10s %s frames of 640x480: peak %d MB (%s the %d MB target), %s, %s\n' \
    "$kind" "$frames" "$peak_mb" "$verdict" "$target_mb" "$seconds" "$(head -1 "$work/out.txt" | sed 's/.*: //')"
done
exit $status
