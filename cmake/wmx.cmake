# Build helpers shared by every component.

# wmx_add_subdirs(dir...)
#
# Adds each listed subdirectory that has a CMakeLists.txt, so components can land one at a time.
function(wmx_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# wmx_test(name SOURCES src... [LIBS lib...] [LABELS label...] [TSAN])
#
# A GoogleTest unit test run by ctest with the label `unit`. TSAN adds it to the set that the
# ThreadSanitizer build runs (`tsan_tests` target, label `tsan`).
function(wmx_test name)
  cmake_parse_arguments(T "TSAN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels unit ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY WMX_TSAN_TARGETS ${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

# wmx_system_test(name COMMAND cmd... [LABELS label...] [RESOURCE_LOCK lock...] [DEPENDS target...])
#
# A test that runs real programs (label `system`). Programs are found through the environment
# variable WMX_BIN, the build's binary folder.
function(wmx_system_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS "system;${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "WMX_BIN=${CMAKE_BINARY_DIR}/bin;WMX_SOURCE=${CMAKE_SOURCE_DIR}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# wmx_program(name SOURCES src... [LIBS lib...])
#
# A program of the stack, placed in <build>/bin so system tests and scripts find them together.
function(wmx_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

function(wmx_finish_tsan_target)
  get_property(targets GLOBAL PROPERTY WMX_TSAN_TARGETS)
  add_custom_target(tsan_tests)
  if(targets)
    add_dependencies(tsan_tests ${targets})
  endif()
endfunction()
