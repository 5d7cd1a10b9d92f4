#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, so the fuzz target builds too), builds
# everything once more with GCC for its warnings, and runs every test through
# ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"

build="$root/build-test"
cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DREELKIT_SANITIZE=ON -DREELKIT_FUZZ=ON -DBUILD_TESTING=ON
cmake --build "$build" -j "$(nproc)"

# GCC warns where clang does not, so everything (benchmarks included) is
# built once more with it: warnings on, no sanitizers, in a tree of its own.
# Building is the check; its tests are not run a second time, and its
# warnings are counted here but do not fail the command.
gcc_build="$root/build-test-gcc"
cmake -S "$root" -B "$gcc_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DREELKIT_BENCH=ON >/dev/null
cmake --build "$gcc_build" -j "$(nproc)" 2>&1 | tee "$gcc_build/build.log"
echo "GCC build: $(grep -c 'warning:' "$gcc_build/build.log" || true) warning(s), listed above"

cd "$build"
ctest --output-on-failure -j 2 "$@"
