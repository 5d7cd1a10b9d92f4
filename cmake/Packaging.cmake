# SPDX-License-Identifier: Zlib
# Installation: the library with its SONAME, headers, tools, a CMake package
# (find_package(reelkit) -> reelkit::reelkit) and a pkg-config file. Only
# with REELKIT_INSTALL: a game that embeds reelkit installs what it chooses.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_target_property(reelkit_type reelkit TYPE)
set(REELKIT_PC_LIBS "")
if(reelkit_type STREQUAL "SHARED_LIBRARY")
  set(REELKIT_PC_CFLAGS "")
else()
  set(REELKIT_PC_CFLAGS " -DREELKIT_STATIC")
  # The archive alone is all there is, so the C++ runtime it needs
  # (cmake/CxxRuntime.cmake) goes with it into every link, not only --static.
  foreach(lib IN LISTS reelkit_cxx_runtime)
    string(APPEND REELKIT_PC_LIBS " -l${lib}")
  endforeach()
endif()
set_target_properties(reelkit PROPERTIES EXPORT_NAME reelkit)

if(REELKIT_BUILD_TOOLS)
  # Installed tools find the library installed beside them, in any prefix.
  # On Windows the DLL is installed into bin/, beside them, where it is found
  # anyway.
  if(APPLE)
    set_target_properties(${REELKIT_TOOLS} PROPERTIES INSTALL_RPATH "@loader_path/../${CMAKE_INSTALL_LIBDIR}")
  elseif(NOT WIN32)
    set_target_properties(${REELKIT_TOOLS} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS ${REELKIT_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# A DLL goes to bin/ and its import library to lib/.
install(TARGETS reelkit EXPORT reelkitTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/reelkit/include/reelkit
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# Neither pkg-config nor CMake's package files have a licence field; the
# text goes with the documentation and both files carry an SPDX line.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/reelkit)

set(reelkit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/reelkit)
install(EXPORT reelkitTargets NAMESPACE reelkit:: DESTINATION ${reelkit_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/reelkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/reelkitConfig.cmake INSTALL_DESTINATION ${reelkit_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/reelkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/reelkitConfig.cmake ${PROJECT_BINARY_DIR}/reelkitConfigVersion.cmake
  DESTINATION ${reelkit_cmake_dir})

# The prefix is filled in at install time, so `cmake --install --prefix`
# writes a file that points at where it actually installs.
install(CODE "
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(REELKIT_PC_CFLAGS \"${REELKIT_PC_CFLAGS}\")
  set(REELKIT_PC_LIBS \"${REELKIT_PC_LIBS}\")
  set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/reelkit.pc.in\" \"${PROJECT_BINARY_DIR}/reelkit.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/reelkit.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")
