#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs what is missing, checks the source format, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer (clang, so the fuzz target
# builds too), builds everything once more with GCC for its warnings, and runs
# every test through ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"

# One style for every C and C++ file: any file clang-format would change
# fails the command (run `clang-format -i` on it to fix).
(
  cd "$root"
  if [ -d .git ]; then git ls-files '*.cpp' '*.h' '*.c'; else find reelkit vaultscout tools tests bench -name '*.cpp' -o -name '*.h' -o -name '*.c'; fi |
    xargs clang-format --dry-run --Werror
)
echo "format check: passed"

build="$root/build-test"
cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DREELKIT_SANITIZE=ON -DREELKIT_FUZZ=ON -DBUILD_TESTING=ON
cmake --build "$build" -j "${REELKIT_JOBS:-$(nproc)}"

# GCC warns where clang does not, so everything (benchmarks included) is
# built once more with it: warnings on, no sanitizers, in a tree of its own.
# Building is the check; its tests are not run a second time, and its
# warnings are counted here but do not fail the command.
gcc_build="$root/build-test-gcc"
cmake -S "$root" -B "$gcc_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DREELKIT_BENCH=ON >/dev/null
cmake --build "$gcc_build" -j "${REELKIT_JOBS:-$(nproc)}" 2>&1 | tee "$gcc_build/build.log"
echo "GCC build: $(grep -c 'warning:' "$gcc_build/build.log" || true) warning(s), listed above"

# Decoders on several threads, and a playback object beside its audio
# thread, under ThreadSanitizer: the library and that one test, built alone.
tsan_build="$root/build-test-tsan"
cmake -S "$root" -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DREELKIT_BUILD_TOOLS=OFF -DREELKIT_BUILD_VAULTSCOUT=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build "$tsan_build" -j "${REELKIT_JOBS:-$(nproc)}" --target reelkit_thread_tests
TSAN_OPTIONS=halt_on_error=1 "$tsan_build/tests/playback/reelkit_thread_tests"
echo "ThreadSanitizer test: passed"

cd "$build"
ctest --output-on-failure -j 2 "$@"
