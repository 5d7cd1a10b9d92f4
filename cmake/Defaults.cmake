# SPDX-License-Identifier: Zlib
# What a top-level build makes unless told: each part the platform can build
# with what is installed, so that a plain configure succeeds anywhere the
# library builds. Each default is probed on the first configure only; a part
# whose needs are installed later is turned on with -DREELKIT_BUILD_...=ON,
# and one asked for outright fails loudly if its needs are missing.
set(REELKIT_TOOLS_DEFAULT OFF)
set(REELKIT_VAULTSCOUT_DEFAULT OFF)
set(REELKIT_TESTS_DEFAULT OFF)
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

function(reelkit_default_off part reason)
  message(STATUS "reelkit: ${part} not built by default: ${reason}")
endfunction()

find_package(PkgConfig QUIET)

# The tools are POSIX programs (file descriptors, directories, atomic renames).
if(NOT DEFINED CACHE{REELKIT_BUILD_TOOLS})
  if(NOT UNIX)
    reelkit_default_off("the tools" "they need a POSIX system")
  else()
    find_package(SDL2_image QUIET)
    find_package(GIF 5 QUIET)
    if(PkgConfig_FOUND)
      pkg_check_modules(REELKIT_PROBE_IMAGEQUANT QUIET imagequant)
    endif()
    set(missing "")
    if(NOT SDL2_image_FOUND)
      list(APPEND missing SDL2_image)
    endif()
    if(NOT GIF_FOUND)
      list(APPEND missing giflib)
    endif()
    if(NOT REELKIT_PROBE_IMAGEQUANT_FOUND)
      list(APPEND missing libimagequant)
    endif()
    if(missing)
      list(JOIN missing ", " missing)
      reelkit_default_off("the tools" "${missing} not found")
    else()
      set(REELKIT_TOOLS_DEFAULT ON)
    endif()
  endif()
endif()

# vaultscout looks for the game's data the way a Linux desktop does.
if(NOT DEFINED CACHE{REELKIT_BUILD_VAULTSCOUT})
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    reelkit_default_off("vaultscout" "it is a Linux program")
  else()
    if(PkgConfig_FOUND)
      pkg_check_modules(REELKIT_PROBE_DBUS QUIET dbus-1)
    endif()
    if(REELKIT_PROBE_DBUS_FOUND)
      set(REELKIT_VAULTSCOUT_DEFAULT ON)
    else()
      reelkit_default_off("vaultscout" "the dbus-1 headers not found")
    endif()
  endif()
endif()

# Asked for with -DBUILD_TESTING=ON, the tests are built or fail loudly.
if(NOT DEFINED CACHE{REELKIT_BUILD_TESTS} AND BUILD_TESTING)
  set(REELKIT_TESTS_DEFAULT ON)
elseif(NOT DEFINED CACHE{REELKIT_BUILD_TESTS})
  find_package(GTest QUIET)
  # Only looked for: cmake/ScriptTests.cmake chooses the interpreter.
  find_program(REELKIT_PROBE_PYTHON3 NAMES python3 python)
  if(GTest_FOUND AND REELKIT_PROBE_PYTHON3)
    set(REELKIT_TESTS_DEFAULT ON)
  else()
    reelkit_default_off("the tests" "GoogleTest or Python 3 not found")
  endif()
endif()
