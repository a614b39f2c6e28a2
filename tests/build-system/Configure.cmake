# Configures the project afresh in BUILD with the options after "--" and prints what the configure
# step said (its status lines as they are, its warnings and errors on one line), for the tests of
# tests/build-system/CMakeLists.txt to match.
# cmake -DSOURCE=<dir> -DBUILD=<dir> -DGENERATOR=<name> -P Configure.cmake -- <options...>
set(options "")
set(after_dashes OFF)
foreach(i RANGE ${CMAKE_ARGC})
  if(after_dashes)
    # A list value (-DJORVALEN_TEST_AREAS=a;b) stays one argument.
    string(REPLACE ";" "\\;" option "${CMAKE_ARGV${i}}")
    list(APPEND options "${option}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_dashes ON)
  endif()
endforeach()
file(REMOVE_RECURSE "${BUILD}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BUILD}" -G "${GENERATOR}" ${options}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${BUILD}")
# CMake wraps an error's text at its width: joined again, so a pattern may hold a whole sentence.
string(REGEX REPLACE "[ \n]+" " " err "${err}")
message("${out}${err}\nconfigure exit: ${result}")
