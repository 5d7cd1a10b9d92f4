# SPDX-License-Identifier: Zlib
# A static reelkit is C++ inside, but a game whose own sources are all C is
# linked by the C compiler's driver, which leaves the C++ runtime out. The
# archive's link interface brings what C++ links beyond C (libstdc++ and
# libm with GCC, libc++ with clang's own runtime), for C links only; the
# installed package carries the same. MSVC needs nothing: its objects name
# their runtime libraries themselves.
get_target_property(reelkit_type reelkit TYPE)
if(reelkit_type STREQUAL "STATIC_LIBRARY" AND NOT MSVC)
  set(reelkit_cxx_runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
    list(REMOVE_ITEM reelkit_cxx_runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
  endif()
  list(REMOVE_DUPLICATES reelkit_cxx_runtime)
  foreach(lib IN LISTS reelkit_cxx_runtime)
    target_link_libraries(reelkit INTERFACE "$<$<NOT:$<LINK_LANGUAGE:CXX>>:${lib}>")
  endforeach()
endif()
