#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the library and its tests for other machines with Debian's cross
# compilers and runs them there: under qemu-user for Linux on s390x
# (big-endian), aarch64 (64-bit ARM), i686 and armhf (32-bit), under wine for
# Windows x86-64 (mingw-w64), under node for the web (Emscripten). Each
# target runs the library, differential, round-trip, fuzz-regression,
# playback and encoder tests, and decodes the encoder's clips: the hashes of
# every frame's picture, palette and audio must equal those of the native
# x86-64 build made in the same run. For Windows, the embedding consumer is
# also built against the library as a DLL (with its import library) and as a
# static library and run, and the installed package is used through
# find_package and pkg-config. For the web, the page of examples/web plays a
# clip in headless Chromium.
#
#   bash scripts/ports.sh [s390x|aarch64|i686|armhf|windows|web]...   (none: all six)
#
# Installs what is missing (cross compilers, qemu-user, mmdebstrap, mingw-w64,
# wine, emscripten, chromium). What is slow to make is kept outside the
# checkout, in $REELKIT_PORTS_CACHE (default /var/cache/reelkit-ports), named
# by the versions it was made from, so a later run reuses it and a change of
# version makes it anew: a Debian sysroot per Linux target, SDL2 and
# GoogleTest built for mingw and for Emscripten from Debian's own sources,
# and a wine prefix. With
# REELKIT_PORTS_PREPARE_ONLY=1 it only fills that cache. Builds go to
# build-ports/ in the checkout. REELKIT_JOBS sets the parallel jobs (default:
# every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${REELKIT_PORTS_CACHE:-/var/cache/reelkit-ports}"
out="$root/build-ports"
jobs="${REELKIT_JOBS:-$(nproc)}"
suite=bookworm

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(s390x aarch64 i686 armhf windows web); fi
for t in "${targets[@]}"; do
  case "$t" in
    s390x | aarch64 | i686 | armhf | windows | web) ;;
    *)
      echo "usage: bash scripts/ports.sh [s390x|aarch64|i686|armhf|windows|web]..." >&2
      exit 2
      ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
log() { printf '[ports %s] %s\n' "$(date +%H:%M:%S)" "$*"; }
elapsed() { echo "$(($(date +%s) - $1)) s"; }

# ---- packages

install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
      "${missing[@]}"
  fi
}

version_of() { dpkg-query -W -f='${Version}' "$1"; }
candidate_of() { apt-cache policy "$1" | awk '/Candidate:/ { print $2 }'; }
# A version as part of a folder name.
slug() { printf '%s' "$*" | tr -c 'A-Za-z0-9._+\n-' '_'; }

# quietly LOG COMMAND...: runs COMMAND with its output appended to LOG, which
# is shown if it fails. Functions that make cache entries check every step
# themselves: they are called where a failure must not stop the script.
quietly() {
  local file=$1
  shift
  if ! "$@" >>"$file" 2>&1; then
    tail -n 40 "$file"
    log "failed: $* (all of it in $file)"
    return 1
  fi
}

# Runs in other checkouts may share the cache: whoever makes an entry holds
# its lock until the end of the run, and the others wait for it and use it.
lock_cache() {
  local fd
  exec {fd}>"$cache/.lock-$1"
  flock "$fd"
}

# ---- targets

declare -A gnu_triplet=([s390x]=s390x-linux-gnu [aarch64]=aarch64-linux-gnu [i686]=i686-linux-gnu
  [armhf]=arm-linux-gnueabihf)
declare -A debian_arch=([s390x]=s390x [aarch64]=arm64 [i686]=i386 [armhf]=armhf)
declare -A qemu_of=([s390x]=qemu-s390x [aarch64]=qemu-aarch64 [i686]=qemu-i386 [armhf]=qemu-arm)
declare -A cmake_processor=([s390x]=s390x [aarch64]=aarch64 [i686]=i686 [armhf]=armv7l)
mingw=x86_64-w64-mingw32
wine=/usr/lib/wine/wine64

# What every target builds and runs: the library's own tests, the
# differential and round-trip tests, the fuzz replay, the playback object's
# tests (it converts the sound to the device's byte order), the encoder's
# tests (its arithmetic is wider than some machines' words), and the clip
# hashes. Programs by name, so that tests added later, which may need what
# emulation lacks, join only when named here.
test_programs=(reelkit_tests reelkit_differential_tests reelkit_roundtrip_tests reelkit_fuzz_regression_tests
  reelkit_playback_tests smk_test_support_test)
build_targets=("${test_programs[@]}" reelkit_clip_hashes)

# A Debian sysroot of the target's libraries and headers, extracted without
# touching the host's package set. Named by the versions it holds.
make_sysroot() {
  local target=$1 arch=${debian_arch[$1]}
  local packages=libsdl2-dev,libgtest-dev,libstdc++-12-dev,libc6-dev
  local key
  key=$(slug "$suite-sdl2_$(candidate_of libsdl2-dev)-gtest_$(candidate_of libgtest-dev)-libc_$(candidate_of libc6-dev)-gcc_$(candidate_of libstdc++-12-dev)")
  sysroot="$cache/sysroot-$arch-$key"
  lock_cache "sysroot-$arch"
  if [ -f "$sysroot/.complete" ]; then
    log "$target: sysroot $sysroot"
    return
  fi
  local started
  started=$(date +%s)
  log "$target: making the sysroot $sysroot (mmdebstrap)"
  # Only one sysroot per architecture is kept.
  rm -rf "$cache/sysroot-$arch-"*
  quietly "$cache/sysroot-$arch.log" $SUDO mmdebstrap --quiet --variant=extract --architectures="$arch" \
    --include="$packages" "$suite" "$sysroot.part" || return 1
  mv "$sysroot.part" "$sysroot" && touch "$sysroot/.complete" || return 1
  log "$target: sysroot made in $(elapsed "$started")"
}

# fetch_sdl2_source DIR VERSION LOG: Debian's source of SDL2 VERSION, fetched
# into DIR (made anew) through an apt configuration of our own, also in DIR
# (nothing on the system changes); sets sdl2_source to its folder.
fetch_sdl2_source() {
  local src=$1 version=$2 steps=$3
  local apt="$src/apt"
  rm -rf "$src"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  cat >"$apt/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $suite-security main
EOF
  local apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  quietly "$steps" apt-get "${apt_options[@]}" update -q || return 1
  (cd "$src" && quietly "$steps" apt-get "${apt_options[@]}" source -q "libsdl2=$version") || return 1
  sdl2_source=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'libsdl2-*' | head -n 1)
}

# finish_prefix PREFIX: PREFIX.part, installed, becomes PREFIX, marked
# complete; its package files named the folder it was installed to.
finish_prefix() {
  local prefix=$1
  mv "$prefix.part" "$prefix" || return 1
  grep -rl "$prefix.part" "$prefix" | xargs -r sed -i "s|$prefix.part|$prefix|g"
  touch "$prefix/.complete"
}

sdl2_version() { version_of libsdl2-dev 2>/dev/null || candidate_of libsdl2-dev; }

# cache_build TARGET NAME PREFIX SOURCE CMAKE...: builds the CMake project in
# SOURCE (a folder, or sdl2 for Debian's source of the host's SDL2) in
# Release and installs it into the cache entry PREFIX, unless a complete one
# is there; CMAKE is the cmake command and the machine's options. The other
# entries of the same NAME (older versions) go.
cache_build() {
  local target=$1 name=$2 prefix=$3 source=$4
  shift 4
  lock_cache "$name"
  if [ -f "$prefix/.complete" ]; then
    log "$target: $prefix"
    return
  fi
  local started work="$cache/build-$name" steps="$cache/$name.log"
  started=$(date +%s)
  log "$target: building $prefix"
  rm -rf "$cache/${name}_"* "$work" "$steps"
  if [ "$source" = sdl2 ]; then
    fetch_sdl2_source "$work" "$(sdl2_version)" "$steps" || return 1
    source=$sdl2_source
  fi
  quietly "$steps" "$@" -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix.part" $launcher || return 1
  quietly "$steps" cmake --build "$work/build" -j "$jobs" || return 1
  quietly "$steps" cmake --install "$work/build" || return 1
  finish_prefix "$prefix" || return 1
  rm -rf "$work"
  log "$target: built in $(elapsed "$started")"
}

# SDL2 for mingw is not packaged: Debian's source of the host's SDL2 is built
# with its default configuration, less the static library and SDL's own
# tests, which nothing here uses.
make_mingw_sdl2() {
  sdl2_prefix="$cache/mingw-$(slug "sdl2_$(sdl2_version)-mingw_$(version_of g++-mingw-w64-x86-64-posix)")"
  cache_build windows mingw-sdl2 "$sdl2_prefix" sdl2 cmake -DCMAKE_TOOLCHAIN_FILE="$mingw_toolchain" \
    -DSDL_TEST=OFF -DSDL_STATIC=OFF
}

# GoogleTest from Debian's source in /usr/src/googletest; gtest's own
# threading is off (its mutexes need pthreads, which mingw's posix runtime
# gives only partly), the tests themselves are single-threaded.
make_mingw_gtest() {
  gtest_prefix="$cache/mingw-$(slug "gtest_$(version_of googletest)-mingw_$(version_of g++-mingw-w64-x86-64-posix)")"
  cache_build windows mingw-gtest "$gtest_prefix" /usr/src/googletest cmake \
    -DCMAKE_TOOLCHAIN_FILE="$mingw_toolchain" -Dgtest_disable_pthreads=ON -DBUILD_GMOCK=OFF
}

# Emscripten as Debian packages it: its system libraries come prebuilt (a
# frozen cache), its JavaScript tools need the modules Debian keeps in
# /usr/share/nodejs, where the node of some machines does not look.
web_environment() {
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  web_key="emscripten_$(version_of emscripten)"
  # C++ exceptions caught as on other machines (the library answers an
  # allocation failure with an error), memory that grows as the tests need.
  web_compile=(-DCMAKE_C_FLAGS=-fexceptions -DCMAKE_CXX_FLAGS=-fexceptions)
  web_link="-fexceptions -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB"
}

# SDL2 for Emscripten, from Debian's source of the host's SDL2: the static
# library alone, without threads (a page runs on one thread unless served
# with cross-origin isolation) and without SDL's own tests.
make_web_sdl2() {
  web_sdl2_prefix="$cache/web-$(slug "sdl2_$(sdl2_version)-$web_key")"
  cache_build web web-sdl2 "$web_sdl2_prefix" sdl2 emcmake cmake -DSDL_SHARED=OFF -DSDL_STATIC=ON \
    -DSDL_THREADS=OFF -DSDL_TEST=OFF
}

# GoogleTest for Emscripten from /usr/src/googletest, without threads.
make_web_gtest() {
  web_gtest_prefix="$cache/web-$(slug "gtest_$(version_of googletest)-$web_key")"
  cache_build web web-gtest "$web_gtest_prefix" /usr/src/googletest emcmake cmake -Dgtest_disable_pthreads=ON \
    -DBUILD_GMOCK=OFF "${web_compile[@]}" "-DCMAKE_EXE_LINKER_FLAGS=$web_link"
}

# write_mingw_toolchain FILE [PREFIX...]: a toolchain file for mingw-w64 that
# finds packages in /usr/x86_64-w64-mingw32 and in the PREFIXes.
write_mingw_toolchain() {
  local file=$1
  shift
  mkdir -p "$(dirname "$file")"
  cat >"$file" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $mingw-gcc-posix)
set(CMAKE_CXX_COMPILER $mingw-g++-posix)
set(CMAKE_RC_COMPILER $mingw-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$mingw $*)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR $wine)
EOF
}

write_linux_toolchain() {
  local target=$1 triplet=${gnu_triplet[$1]}
  toolchain="$out/$target/toolchain.cmake"
  mkdir -p "$out/$target"
  cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cmake_processor[$target]})
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${qemu_of[$target]};-L;$sysroot)
EOF
}

# ---- what every run needs

started_all=$(date +%s)
need=(cmake make python3 g++)
for t in "${targets[@]}"; do
  case "$t" in
    windows) need+=(g++-mingw-w64-x86-64-posix wine64 googletest dpkg-dev xz-utils) ;;
    web) need+=(emscripten googletest dpkg-dev xz-utils chromium) ;;
    *) need+=(mmdebstrap qemu-user "g++-${gnu_triplet[$t]}") ;;
  esac
done
install_missing "${need[@]}"
bash "$root/scripts/install-deps.sh" >/dev/null

mkdir -p "$cache" "$out"
launcher=""
if command -v ccache >/dev/null; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi

# One run at a time uses this checkout's build folders.
exec 9>"$out/.lock"
flock 9

# run_programs TARGET DIR RUNNER...: runs each test program found in DIR
# through RUNNER, two at a time, each with its log in $out/TARGET/logs.
# Under emulation a program runs ten to fifty times slower than natively:
# the time limit only stops a hang.
run_programs() {
  local target=$1 dir=$2
  shift 2
  local logs="$out/$target/logs" failed=0 name program pids=() names=()
  rm -rf "$logs"
  mkdir -p "$logs"
  for name in "${test_programs[@]}"; do
    program=$(find "$dir" -type f \( -name "$name" -o -name "$name.exe" -o -name "$name.js" \) | head -n 1)
    if [ -z "$program" ]; then
      log "$target: $name was not built"
      failed=1
      continue
    fi
    (
      started=$(date +%s)
      cd "$(dirname "$program")"
      if timeout 3600 "$@" "$program" --gtest_brief=1 </dev/null >"$logs/$name.log" 2>&1; then
        log "$target: $name passed ($(tail -n 1 "$logs/$name.log" | tr -d '\r'), $(elapsed "$started"))"
      else
        log "$target: $name FAILED ($(elapsed "$started")):"
        tail -n 60 "$logs/$name.log"
        exit 1
      fi
    ) &
    pids+=($!)
    names+=("$name")
    if [ ${#pids[@]} -ge "$jobs" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done

  # The clips, decoded here, against the native decode.
  program=$(find "$dir" -type f \( -name reelkit_clip_hashes -o -name reelkit_clip_hashes.exe -o -name reelkit_clip_hashes.js \) |
    head -n 1)
  if (cd "$(dirname "$program")" && timeout 3600 "$@" "$program" </dev/null) >"$logs/clip-hashes.txt" 2>"$logs/clip-hashes.err" &&
    diff <(tr -d '\r' <"$logs/clip-hashes.txt") "$out/native-hashes.txt" >"$logs/clip-hashes.diff"; then
    log "$target: clip hashes equal x86-64's ($(grep -c '^ ' "$out/native-hashes.txt") frames of $(grep -c '^[^ ]' "$out/native-hashes.txt") clips)"
  else
    log "$target: clip hashes differ from x86-64's:"
    head -n 40 "$logs/clip-hashes.diff" "$logs/clip-hashes.err"
    failed=1
  fi
  return "$failed"
}

# cmake_build TARGET DIR LOG CMAKE-ARGUMENTS...: configures and builds what
# the target runs, Release (the tests assert nothing that depends on it).
# $configure may name a wrapper of cmake (emcmake).
cmake_build() {
  local target=$1 build=$2 buildlog=$3
  shift 3
  log "$target: building into $build"
  if ! ${configure:-} cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELKIT_BUILD_TOOLS=OFF \
    -DREELKIT_BUILD_VAULTSCOUT=OFF -DBUILD_TESTING=ON -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
    $launcher "$@" >"$buildlog" 2>&1 ||
    ! cmake --build "$build" -j "$jobs" --target "${build_targets[@]}" >>"$buildlog" 2>&1; then
    tail -n 60 "$buildlog"
    log "$target: the build failed (all of it in $buildlog)"
    return 1
  fi
  local warnings
  warnings=$(grep -c 'warning:' "$buildlog" || true)
  log "$target: built, $warnings warning(s)"
  if [ "$warnings" != 0 ]; then grep -A3 'warning:' "$buildlog" | head -n 40; fi
}

native_hashes() {
  local build="$out/native"
  mkdir -p "$build"
  log "native: the clip hashes of x86-64"
  if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELKIT_BUILD_TOOLS=OFF \
    -DREELKIT_BUILD_VAULTSCOUT=OFF -DBUILD_TESTING=ON $launcher >"$out/native.log" 2>&1 ||
    ! cmake --build "$build" -j "$jobs" --target reelkit_clip_hashes >>"$out/native.log" 2>&1; then
    tail -n 40 "$out/native.log"
    log "native: the build failed"
    exit 1
  fi
  rm -rf "$out/clips"
  mkdir -p "$out/clips"
  "$build/tests/reelkit/reelkit_clip_hashes" "$out/clips" >"$out/native-hashes.txt"
}

run_linux() {
  local target=$1 started
  # The example's test starts the example through the emulator as well; under
  # wine its shell command would meet cmd.exe, so Linux targets only.
  local test_programs=("${test_programs[@]}" reelkit_example_tests)
  local build_targets=("${test_programs[@]}" reelkit_clip_hashes)
  started=$(date +%s)
  make_sysroot "$target" || return 1
  write_linux_toolchain "$target"
  cmake_build "$target" "$out/$target/build" "$out/$target/build.log" -DCMAKE_TOOLCHAIN_FILE="$toolchain" || return 1
  run_programs "$target" "$out/$target/build/tests" "/usr/bin/${qemu_of[$target]}" -L "$sysroot" || return 1
  log "$target: passed in $(elapsed "$started")"
}

# The library and its tests as WebAssembly under node, with the real file
# system (the tests read their fixtures and write temporary files); then the
# page of examples/web, played in headless Chromium.
run_web() {
  local started
  started=$(date +%s)
  web_environment
  make_web_gtest || return 1
  make_web_sdl2 || return 1
  local build="$out/web/build"
  mkdir -p "$build"
  # node's own fetch() would try to load the .wasm by its path as a URL.
  local node=(node --no-experimental-fetch)
  configure=emcmake cmake_build web "$build" "$out/web/build.log" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_FIND_ROOT_PATH="$web_sdl2_prefix;$web_gtest_prefix" "${web_compile[@]}" \
    "-DCMAKE_EXE_LINKER_FLAGS=$web_link -sNODERAWFS=1 -sEXIT_RUNTIME=1" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch" || return 1
  run_programs web "$build/tests" "${node[@]}" || return 1
  web_page || return 1
  log "web: passed in $(elapsed "$started")"
}

# The page of examples/web, built as a game's site builds it, plays a clip
# made by the native encoder in headless Chromium.
web_page() {
  local page="$out/web/page" native="$out/native"
  log "web: the page of examples/web, in headless Chromium"
  if ! emcmake cmake -S "$root/examples/web" -B "$page" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$web_sdl2_prefix" $launcher >"$page.log" 2>&1 ||
    ! cmake --build "$page" -j "$jobs" >>"$page.log" 2>&1 ||
    ! cmake -S "$root" -B "$native" -DREELKIT_BUILD_TOOLS=ON >>"$page.log" 2>&1 ||
    ! cmake --build "$native" -j "$jobs" --target reelkit-encode >>"$page.log" 2>&1; then
    tail -n 40 "$page.log"
    log "web: the page or the encoder did not build (all of it in $page.log)"
    return 1
  fi
  if ! timeout 600 node "$root/examples/web/test/play_in_chromium.js" "$page" "$native/tools/reelkit-encode" \
    "$out/web/page-test" </dev/null; then
    log "web: the page FAILED in headless Chromium"
    return 1
  fi
}

# Windows paths for WINEPATH.
windows_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

run_windows() {
  local started
  started=$(date +%s)
  mingw_toolchain="$out/windows/mingw.cmake"
  write_mingw_toolchain "$mingw_toolchain"
  make_mingw_gtest || return 1
  make_mingw_sdl2 || return 1
  write_mingw_toolchain "$mingw_toolchain" "$sdl2_prefix" "$gtest_prefix" "$out/windows/install"

  export WINEPREFIX="$cache/wine-$(slug "$(version_of wine64)")" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  local runtime
  runtime=$(dirname "$($mingw-g++-posix -print-file-name=libstdc++-6.dll)")
  export WINEPATH="$(windows_path "$sdl2_prefix/bin");$(windows_path "$runtime");$(windows_path "/usr/$mingw/lib")"
  lock_cache wine
  if [ ! -f "$WINEPREFIX/.complete" ]; then
    log "windows: making the wine prefix $WINEPREFIX"
    rm -rf "$cache/wine-"*
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -w
    touch "$WINEPREFIX/.complete" || return 1
  fi

  local build="$out/windows/build"
  cmake_build windows "$build" "$out/windows/build.log" -DCMAKE_TOOLCHAIN_FILE="$mingw_toolchain" \
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/bin" || return 1
  run_programs windows "$build/bin" "$wine" || return 1
  windows_embed || return 1
  windows_installed "$build" || return 1
  /usr/lib/wine/wineserver64 -w
  log "windows: passed in $(elapsed "$started")"
}

# The library as a game builds it into itself (tests/embed/consumer): a DLL
# with its import library, then a static library, each linked and run.
windows_embed() {
  local kind shared type dir
  for kind in shared static; do
    if [ $kind = shared ]; then shared=ON type=SHARED_LIBRARY; else shared=OFF type=STATIC_LIBRARY; fi
    dir="$out/windows/embed-$kind"
    log "windows: the embedding consumer, $kind"
    if ! cmake -S "$root/tests/embed/consumer" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$mingw_toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DREELKIT_SOURCE_DIR="$root" -DEMBED_METHOD=add_subdirectory \
      -DBUILD_SHARED_LIBS=$shared -DEXPECTED_TYPE=$type -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$dir/bin" \
      $launcher >"$dir.log" 2>&1 || ! cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1; then
      tail -n 40 "$dir.log"
      log "windows: the $kind consumer did not build"
      return 1
    fi
    local imports
    imports=$($mingw-objdump -p "$dir/bin/game.exe" | awk '/DLL Name:/ { print $3 }' | tr '\n' ' ')
    if [ $kind = shared ]; then
      local dll="$dir/bin/libreelkit.dll" implib
      implib=$(find "$dir" -name 'libreelkit.dll.a' | head -n 1)
      if [ ! -f "$dll" ] || [ -z "$implib" ] || [[ " $imports " != *" libreelkit.dll "* ]]; then
        log "windows: expected libreelkit.dll, its import library and game.exe importing it (imports: $imports)"
        return 1
      fi
      # Exactly the marked API leaves the DLL: the registry (data) and the
      # Smacker and playback functions and classes.
      local exports strays
      exports=$($mingw-objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && NF == 0 { table = 0 } table { print $NF }')
      strays=$(grep -v -E 'Smacker|classInstances|ReelkitPlayback' <<<"$exports" || true)
      if ! grep -qx classInstances <<<"$exports" || [ -n "$strays" ]; then
        log "windows: the DLL's exports are not the API; beyond it: $strays"
        return 1
      fi
      log "windows: libreelkit.dll exports $(wc -l <<<"$exports") names, classInstances among them; import library $(basename "$implib")"
    elif [[ " $imports " == *" libreelkit.dll "* ]]; then
      log "windows: the static consumer imports libreelkit.dll"
      return 1
    fi
    if ! (cd "$dir/bin" && "$wine" game.exe </dev/null); then
      log "windows: the $kind consumer failed under wine"
      return 1
    fi
  done
}

# The installed package as a game's own project uses it: the DLL in bin/, its
# import library, the CMake package and the pkg-config file in lib/, each
# building the consumer of tests/tools/consumer, run on one of the clips.
windows_installed() {
  local build=$1 install="$out/windows/install" f
  log "windows: the installed package"
  rm -rf "$install"
  cmake --install "$build" --prefix "$install" >"$out/windows/install.log"
  for f in bin/libreelkit.dll lib/libreelkit.dll.a lib/cmake/reelkit/reelkitConfig.cmake lib/pkgconfig/reelkit.pc \
    include/reelkit/smacker.h; do
    if [ ! -f "$install/$f" ]; then
      log "windows: the install lacks $f"
      return 1
    fi
  done
  local consumer="$out/windows/consumer"
  if ! cmake -S "$root/tests/tools/consumer" -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$mingw_toolchain" \
    -DCMAKE_BUILD_TYPE=Release >"$consumer.log" 2>&1 || ! cmake --build "$consumer" >>"$consumer.log" 2>&1; then
    tail -n 40 "$consumer.log"
    log "windows: the consumer did not build with find_package(reelkit)"
    return 1
  fi
  local flags
  flags=$(PKG_CONFIG_LIBDIR="$install/lib/pkgconfig:$sdl2_prefix/lib/pkgconfig" pkg-config --cflags --libs reelkit)
  # SDL's own pkg-config file renames main to SDL_main on Windows, which links
  # only where SDL.h declares it; a game includes SDL.h anyway.
  # shellcheck disable=SC2086 # the flags are words
  if ! $mingw-g++-posix -std=c++17 -O1 -include SDL.h "$root/tests/tools/consumer/consumer.cpp" \
    -o "$consumer/consumer-pc.exe" $flags >>"$consumer.log" 2>&1; then
    tail -n 20 "$consumer.log"
    log "windows: the consumer did not build with pkg-config ($flags)"
    return 1
  fi
  local clip="$out/clips/smk4-mixed-stereo16-ring.smk" program output
  for program in "$consumer/consumer.exe" "$consumer/consumer-pc.exe"; do
    if ! output=$(WINEPATH="$(windows_path "$install/bin");$WINEPATH" "$wine" "$program" "$clip" </dev/null | tr -d '\r'); then
      log "windows: $(basename "$program") failed under wine"
      return 1
    fi
    log "windows: installed package, $(basename "$program"): $output"
  done
}

# ---- main

if [ "${REELKIT_PORTS_PREPARE_ONLY:-}" = 1 ]; then
  for t in "${targets[@]}"; do
    case "$t" in
      windows)
        mingw_toolchain="$out/windows/mingw.cmake"
        write_mingw_toolchain "$mingw_toolchain"
        make_mingw_gtest || exit 1
        make_mingw_sdl2 || exit 1
        ;;
      web)
        web_environment
        make_web_gtest || exit 1
        make_web_sdl2 || exit 1
        ;;
      *) make_sysroot "$t" || exit 1 ;;
    esac
  done
  exit 0
fi

native_hashes
status=0
for t in "${targets[@]}"; do
  case "$t" in
    windows) run_windows || status=1 ;;
    web) run_web || status=1 ;;
    *) run_linux "$t" || status=1 ;;
  esac
done
if [ $status = 0 ]; then
  log "all passed (${targets[*]}) in $(elapsed "$started_all")"
else
  log "FAILED (${targets[*]}) after $(elapsed "$started_all")"
fi
exit $status
