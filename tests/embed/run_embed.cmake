# SPDX-License-Identifier: Zlib
# Configures, builds and runs the consumer project in WORK_DIR with reelkit
# embedded by METHOD, shared or static (SHARED ON, OFF or default), the game written in
# LANGUAGE (CXX or C), against the system's SDL2 or one of its own build
# (SDL2 system or in-tree). Then installs the game's build and checks that
# nothing of reelkit came with it. Run with cmake -P.
foreach(var SOURCE_DIR WORK_DIR METHOD SHARED GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_embed.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT DEFINED LANGUAGE)
  set(LANGUAGE CXX)
endif()
if(NOT DEFINED SDL2)
  set(SDL2 system)
endif()
# SHARED default leaves BUILD_SHARED_LIBS unset, as a game that never
# thought of it does: the library is then static.
set(shared_option -DBUILD_SHARED_LIBS=${SHARED})
if(SHARED STREQUAL "default")
  set(shared_option "")
  set(expected STATIC_LIBRARY)
elseif(SHARED)
  set(expected SHARED_LIBRARY)
else()
  set(expected STATIC_LIBRARY)
endif()

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status})")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# Programs and a DLL in one folder, where Windows finds the DLL.
step(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/embed/consumer -B ${WORK_DIR} -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DREELKIT_SOURCE_DIR=${SOURCE_DIR} -DEMBED_METHOD=${METHOD} ${shared_option}
  -DEXPECTED_TYPE=${expected} -DGAME_LANGUAGE=${LANGUAGE} -DGAME_SDL2=${SDL2}
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${WORK_DIR}/bin -DFETCHCONTENT_FULLY_DISCONNECTED=ON)
step(build ${CMAKE_COMMAND} --build ${WORK_DIR} --config Release --parallel 2)

# A generator with several configurations puts the program in a folder of
# the configuration's name.
if(CMAKE_HOST_WIN32)
  set(exe .exe)
endif()
foreach(folder bin bin/Release)
  if(EXISTS ${WORK_DIR}/${folder}/game${exe})
    set(game_dir ${WORK_DIR}/${folder})
    break()
  endif()
endforeach()
if(NOT DEFINED game_dir)
  message(FATAL_ERROR "no game${exe} in ${WORK_DIR}/bin or ${WORK_DIR}/bin/Release")
endif()
execute_process(COMMAND ${game_dir}/game${exe} WORKING_DIRECTORY ${game_dir} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "run failed (${status})")
endif()

# The game installs nothing itself, so whatever lands came from reelkit.
step(install ${CMAKE_COMMAND} --install ${WORK_DIR} --config Release --prefix ${WORK_DIR}/installed)
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
if(installed)
  message(FATAL_ERROR "embedded reelkit installed: ${installed}")
endif()
