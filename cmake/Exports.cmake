# SPDX-License-Identifier: Zlib
# What the shared library exports, installed or not.
get_target_property(reelkit_type reelkit TYPE)
if(reelkit_type STREQUAL "SHARED_LIBRARY")
  # Exactly the public API is exported. A DLL exports what export.h marks
  # and nothing else; Apple's linker has no version scripts, and hidden
  # visibility (set on the target) keeps everything unmarked in. GNU-compatible
  # ELF linkers also drop, through reelkit.map, the template code the compiler
  # instantiated inside the library.
  if(NOT WIN32 AND NOT APPLE)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/reelkit.map"
      REELKIT_LINKER_HAS_VERSION_SCRIPT)
    if(REELKIT_LINKER_HAS_VERSION_SCRIPT)
      target_link_options(reelkit PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/reelkit.map")
      set_property(TARGET reelkit APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/reelkit.map)
    endif()
  endif()
endif()
