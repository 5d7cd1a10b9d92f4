#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# What this Linux machine can check of a Windows build with MSVC: clang-cl
# (MSVC's front end, ABI and warnings) over stand-in Windows headers.
#   1. A default configure with cmake/toolchains/clang-cl.cmake, SDL2 the only
#      package there is, succeeds.
#   2. The library (as a DLL and as a static library), the encoder and every
#      test source a Windows build has compile at /W4 without a warning.
#   3. The DLL exports exactly the API: the names its objects mark for export
#      are the Smacker_ functions, the members of the exported classes,
#      classInstances and the ReelkitPlayback_ functions.
# Linking and running need the real Windows SDK and CRT: no check here.
# The CRT's headers are mingw-w64's, made fit for MSVC mode by the stand-ins
# in scripts/msvc/include; the C++ library's are mingw's libstdc++. Builds go
# to build-msvc/ in the checkout; REELKIT_JOBS sets the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-msvc"
jobs="${REELKIT_JOBS:-$(nproc)}"
log() { printf '[msvc-check %s] %s\n' "$(date +%H:%M:%S)" "$*"; }

bash "$root/scripts/install-deps.sh" cmake ninja-build clang-14 llvm-14 mingw-w64-x86-64-dev \
  g++-mingw-w64-x86-64-posix libsdl2-dev libgtest-dev

mingw_cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ | sort -V | tail -n 1)
system_includes="$root/scripts/msvc/include;$mingw_cxx;$mingw_cxx/x86_64-w64-mingw32;/usr/x86_64-w64-mingw32/include"

# The packages a Windows machine would have: SDL2 (its headers are the same
# on every system but for the configuration header, which the stand-ins
# give) and, for the tests, GoogleTest's headers alone.
rm -rf "$out"
mkdir -p "$out/sdl2-root/lib/cmake/SDL2" "$out/gtest-root/lib/cmake/GTest" "$out/gtest-root/include"
cat >"$out/sdl2-root/lib/cmake/SDL2/SDL2Config.cmake" <<'EOF'
add_library(SDL2::SDL2 SHARED IMPORTED)
set_target_properties(SDL2::SDL2 PROPERTIES IMPORTED_IMPLIB "${CMAKE_CURRENT_LIST_DIR}/SDL2.lib"
  IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/SDL2.dll" INTERFACE_INCLUDE_DIRECTORIES /usr/include/SDL2)
set(SDL2_FOUND TRUE)
EOF
cat >"$out/gtest-root/lib/cmake/GTest/GTestConfig.cmake" <<'EOF'
foreach(lib gtest gtest_main gmock gmock_main)
  add_library(GTest::${lib} STATIC IMPORTED)
  set_target_properties(GTest::${lib} PROPERTIES IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/${lib}.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endforeach()
set(GTest_FOUND TRUE)
EOF
ln -s /usr/include/gtest /usr/include/gmock "$out/gtest-root/include/"
# Nothing is linked, but the build names the libraries as inputs.
touch "$out/sdl2-root/lib/cmake/SDL2/SDL2.lib" "$out/sdl2-root/lib/cmake/SDL2/SDL2.dll"
for lib in gtest gtest_main gmock gmock_main; do touch "$out/gtest-root/lib/cmake/GTest/$lib.lib"; done

common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/clang-cl.cmake"
  -DREELKIT_MSVC_SYSTEM_INCLUDES="$system_includes" -DREELKIT_MSVC_COMPILE_ONLY=ON
  # What libstdc++'s headers take from GCC.
  -DREELKIT_MSVC_FLAGS="/FI$root/scripts/msvc/include/gcc_predefines.h")

log "a default configure"
if ! cmake -S "$root" -B "$out/default" "${common[@]}" -DCMAKE_FIND_ROOT_PATH="$out/sdl2-root" \
  >"$out/default.log" 2>&1; then
  tail -n 40 "$out/default.log"
  log "the default configure failed (all of it in $out/default.log)"
  exit 1
fi
grep 'reelkit: ' "$out/default.log" || true

# compile KIND CMAKE-ARGUMENTS...: every source of the build, links only
# marked made; fails on any warning.
compile() {
  local kind=$1 dir="$out/$1"
  shift
  log "compiling: $kind"
  if ! cmake -S "$root" -B "$dir" "${common[@]}" -DCMAKE_PROJECT_INCLUDE="$root/scripts/msvc/compile-only.cmake" \
    -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.log" 2>&1 ||
    ! cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1; then
    tail -n 60 "$dir.log"
    log "$kind: the build failed (all of it in $dir.log)"
    exit 1
  fi
  if grep -q 'warning' "$dir.log"; then
    grep -B2 -A4 'warning' "$dir.log" | head -n 60
    log "$kind: warnings"
    exit 1
  fi
}
compile dll -DCMAKE_FIND_ROOT_PATH="$out/sdl2-root;$out/gtest-root" -DREELKIT_BUILD_TESTS=ON -DBUILD_TESTING=ON \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
compile static -DCMAKE_FIND_ROOT_PATH="$out/sdl2-root" -DBUILD_SHARED_LIBS=OFF

# What the linker would export: each object's /EXPORT: directives.
exports=$(find "$out/dll/reelkit" -name '*.obj' -print0 | xargs -0 llvm-readobj-14 --coff-directives |
  grep -o '/EXPORT:[^ ]*' | sed -e 's|^/EXPORT:||' -e 's|,DATA||' -e 's|"||g' | sort -u)
api='^(\?(Smacker_[A-Za-z]+|classInstances)@@|ReelkitPlayback_)|SmackerDecoder@@|@SmackerCommon@@'
# smacker_decoder.h marks three plain structs for export (SmackerAudioTrack,
# HuffContext, DBCtx), and MSVC then exports the special members it makes
# for them; on ELF systems none of these leaves the library. The header is
# part of the frozen API, so these are known and listed, nothing else.
implicit='^\?\?[014](SmackerAudioTrack|HuffContext|DBCtx)@@QEAA'
strays=$(grep -v -E "$api" <<<"$exports" | grep -v -E "$implicit" || true)
if [ -n "$strays" ]; then
  log "the DLL would export beyond the API:"
  llvm-undname-14 <<<"$strays" | grep -v '^$' | paste - - | sed 's/^/  /'
  exit 1
fi
for name in classInstances Smacker_Open ReelkitPlayback_Open; do
  if ! grep -q -E "^\??$name(@|$)" <<<"$exports"; then
    log "the DLL would not export $name"
    exit 1
  fi
done
log "the DLL exports $(wc -l <<<"$exports") names: the API and $(grep -c -E "$implicit" <<<"$exports") special members of the marked plain structs"
log "passed"
