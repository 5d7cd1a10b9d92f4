# SPDX-License-Identifier: Zlib
# Tests written as Python unittest modules. They import Debian's python3-*
# modules (python3-xlib, python3-pil, python3-dbus, python3-gi), which belong
# to the system's interpreter; a python3 that comes first in PATH (pyenv, for
# one) usually lacks them, so the system's installation is looked at first.
# Python3_EXECUTABLE or Python3_ROOT_DIR choose another; each test names the
# modules it needs, and configuring stops early when the interpreter lacks one.
if(NOT DEFINED Python3_EXECUTABLE AND NOT DEFINED Python3_ROOT_DIR)
  set(Python3_ROOT_DIR /usr)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# reelkit_script_test(NAME SCRIPT TIMEOUT seconds LABEL label
#                     [MODULES module...] [ENVIRONMENT VAR=value...])
# runs `python3 -m unittest -v SCRIPT` in the calling directory.
function(reelkit_script_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT;LABEL" "MODULES;ENVIRONMENT")
  foreach(module ${arg_MODULES})
    if(NOT "$CACHE{REELKIT_PYTHON_HAS_${module}}" STREQUAL "${Python3_EXECUTABLE}")
      execute_process(COMMAND ${Python3_EXECUTABLE} -c "import ${module}"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(status EQUAL 0)
        # Remembers which interpreter has it.
        set(REELKIT_PYTHON_HAS_${module} ${Python3_EXECUTABLE} CACHE INTERNAL "")
      else()
        message(FATAL_ERROR "${Python3_EXECUTABLE} cannot import ${module}, which the test ${name} needs "
          "(scripts/install-deps.sh installs it for the system's python3; -DPython3_EXECUTABLE chooses another)")
      endif()
    endif()
  endforeach()
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -m unittest -v ${script}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # No __pycache__ in the source tree.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${arg_ENVIRONMENT}"
    TIMEOUT ${arg_TIMEOUT} LABELS ${arg_LABEL})
endfunction()
