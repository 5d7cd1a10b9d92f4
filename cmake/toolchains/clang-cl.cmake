# SPDX-License-Identifier: Zlib
# Windows x64 with clang-cl, which compiles as MSVC does (its front end, its
# ABI, its warnings) from any host:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/clang-cl.cmake
# On Windows the Visual Studio environment gives the headers and libraries.
# Elsewhere the Windows SDK and CRT headers must be named: a list of folders
# in REELKIT_MSVC_SYSTEM_INCLUDES (scripts/msvc-check.sh gives stand-ins,
# and in REELKIT_MSVC_FLAGS what they need besides),
# and with REELKIT_MSVC_COMPILE_ONLY the compiler checks compile without
# linking, since there is no CRT to link with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(triple x86_64-pc-windows-msvc)

find_program(REELKIT_CLANG_CL NAMES clang-cl clang-cl-19 clang-cl-18 clang-cl-17 clang-cl-16 clang-cl-15 clang-cl-14
  REQUIRED)
find_program(REELKIT_LLD_LINK NAMES lld-link lld-link-19 lld-link-18 lld-link-17 lld-link-16 lld-link-15 lld-link-14)
set(CMAKE_C_COMPILER ${REELKIT_CLANG_CL})
set(CMAKE_CXX_COMPILER ${REELKIT_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
if(REELKIT_LLD_LINK)
  set(CMAKE_LINKER ${REELKIT_LLD_LINK})
endif()

# Passed on to the compiler checks, which run in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REELKIT_MSVC_SYSTEM_INCLUDES REELKIT_MSVC_FLAGS
  REELKIT_MSVC_COMPILE_ONLY)
if(REELKIT_MSVC_SYSTEM_INCLUDES)
  set(flags "/X")
  foreach(dir IN LISTS REELKIT_MSVC_SYSTEM_INCLUDES)
    string(APPEND flags " -imsvc \"${dir}\"")
  endforeach()
  string(APPEND flags " ${REELKIT_MSVC_FLAGS}")
  set(CMAKE_C_FLAGS_INIT "${flags}")
  set(CMAKE_CXX_FLAGS_INIT "${flags}")
endif()
if(REELKIT_MSVC_COMPILE_ONLY)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
endif()

# From another system, packages come from CMAKE_FIND_ROOT_PATH, never from
# the host's own.
if(NOT CMAKE_HOST_WIN32)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
