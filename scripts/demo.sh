#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The demo: installs what is missing, builds, writes the built-in sample clip
# with reelkit-encode, and plays it with reelkit-play when there is a display;
# without one it describes the clip with reelkit-info and takes it apart with
# reelkit-dump (frames, contact sheet, sound).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "${REELKIT_JOBS:-$(nproc)}"
tools="$build/tools"

out="$build/demo"
mkdir -p "$out"
sample="$out/sample.smk"
echo
"$tools/reelkit-encode" -o "$sample" --test-pattern --ring
echo
"$tools/reelkit-info" "$sample"
echo

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Playing $sample: Space pauses, R rewinds, Escape or closing the window quits."
  if "$tools/reelkit-play" --scale 3 "$sample"; then
    exit 0
  fi
  echo "The player could not run here; taking the clip apart instead."
else
  echo "No display: taking the clip apart instead of playing it."
fi
rm -rf "$out/dump"
"$tools/reelkit-dump" "$sample" "$out/dump"
echo
echo "Open $out/dump/contact-sheet.png for an overview of the clip,"
echo "$out/dump/frame-*.png for every frame and $out/dump/track-0.wav for its sound."
