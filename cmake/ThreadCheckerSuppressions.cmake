# The thread checker's suppressions, compiled into every instrumented program: the library
# jorvalen_tsan_suppressions defines __tsan_default_suppressions() from
# scripts/tsan-suppressions.txt, read when the build is configured (again whenever the file
# changes). jorvalen_warnings links it into every program, which asks for a symbol of that file
# so the linker takes it from the archive, though no code of the program calls it.
set(JORVALEN_TSAN_SUPPRESSIONS_FILE ${PROJECT_SOURCE_DIR}/scripts/tsan-suppressions.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JORVALEN_TSAN_SUPPRESSIONS_FILE})
file(READ ${JORVALEN_TSAN_SUPPRESSIONS_FILE} JORVALEN_TSAN_SUPPRESSIONS)
if(JORVALEN_TSAN_SUPPRESSIONS MATCHES "\\)suppressions\"")
  message(FATAL_ERROR "${JORVALEN_TSAN_SUPPRESSIONS_FILE} holds the end of the raw string it is put in")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ThreadCheckerSuppressions.cpp.in
               ${PROJECT_BINARY_DIR}/generated/ThreadCheckerSuppressions.cpp @ONLY)
add_library(jorvalen_tsan_suppressions STATIC ${PROJECT_BINARY_DIR}/generated/ThreadCheckerSuppressions.cpp)
target_link_libraries(jorvalen_warnings INTERFACE jorvalen_tsan_suppressions)
target_link_options(jorvalen_warnings INTERFACE -Wl,--undefined=jorvalen_tsan_suppressions_linked)
