# SPDX-License-Identifier: Zlib
# Configures, builds and runs the consumer project in WORK_DIR with reelkit
# embedded by METHOD, shared or static (SHARED ON/OFF). Run with cmake -P.
foreach(var SOURCE_DIR WORK_DIR METHOD SHARED GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_embed.cmake needs -D${var}=...")
  endif()
endforeach()
if(SHARED)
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
step(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/embed/consumer -B ${WORK_DIR} -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DREELKIT_SOURCE_DIR=${SOURCE_DIR} -DEMBED_METHOD=${METHOD} -DBUILD_SHARED_LIBS=${SHARED}
  -DEXPECTED_TYPE=${expected} -DFETCHCONTENT_FULLY_DISCONNECTED=ON)
step(build ${CMAKE_COMMAND} --build ${WORK_DIR} --parallel 2)
step(run ${WORK_DIR}/game)
