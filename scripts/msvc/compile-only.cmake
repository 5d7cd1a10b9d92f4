# SPDX-License-Identifier: Zlib
# With stand-in headers there is no CRT to link with: every link of the MSVC
# check only marks its output made, so the build compiles every source.
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "\"${CMAKE_COMMAND}\" -E touch <TARGET> <TARGET_IMPLIB>")
  set(CMAKE_${lang}_CREATE_SHARED_MODULE "\"${CMAKE_COMMAND}\" -E touch <TARGET>")
  set(CMAKE_${lang}_LINK_EXECUTABLE "\"${CMAKE_COMMAND}\" -E touch <TARGET>")
endforeach()
