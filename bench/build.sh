# SPDX-License-Identifier: Zlib
# Sourced by the benchmark scripts. bench_build builds targets of a source
# tree in Release, with the benchmarks and without the tests.
# Usage: bench_build SOURCE BUILD TARGET...
bench_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELKIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "${REELKIT_JOBS:-$(nproc)}" --target "$@" >/dev/null
}

# Builds targets twice: from revision REV with this tree's benchmark sources
# (checked out in OLD/src, built in OLD/build; the checkout is removed when
# the script exits) and from this tree in build-bench, so that one run
# compares the two on the same machine.
# Usage: bench_build_against ROOT REV OLD TARGET...
bench_build_against() {
  local root=$1 rev=$2 old=$3
  shift 3
  rm -rf "$old"
  git -C "$root" worktree add --detach "$old/src" "$rev" >/dev/null 2>&1
  trap "git -C $(printf %q "$root") worktree remove --force $(printf %q "$old/src") >/dev/null 2>&1 || true" EXIT
  rm -rf "$old/src/bench"
  cp -r "$root/bench" "$old/src/bench"
  # Revisions before the encoder moved to reelkit::encoder named it smktest.
  if ! grep -rq "namespace reelkit::encoder" "$old/src/tools/encoder"; then
    sed -i 's/reelkit::encoder/smktest/g' "$old/src/bench/"*.cpp "$old/src/bench/"*.h
  fi
  bench_build "$old/src" "$old/build" "$@"
  bench_build "$root" "$root/build-bench" "$@"
}
