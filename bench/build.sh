# SPDX-License-Identifier: Zlib
# Sourced by the benchmark scripts: builds targets of a source tree in
# Release, with the benchmarks and without the tests.
# Usage: bench_build SOURCE BUILD TARGET...
bench_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELKIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "${REELKIT_JOBS:-$(nproc)}" --target "$@" >/dev/null
}
