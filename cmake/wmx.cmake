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

# wmx_finish_targets()
#
# The aggregate targets `tsan_tests` and `fuzz_targets`, once every component has registered.
function(wmx_finish_targets)
  get_property(targets GLOBAL PROPERTY WMX_TSAN_TARGETS)
  add_custom_target(tsan_tests)
  if(targets)
    add_dependencies(tsan_tests ${targets})
  endif()
  get_property(targets GLOBAL PROPERTY WMX_FUZZ_TARGETS)
  add_custom_target(fuzz_targets)
  if(targets)
    add_dependencies(fuzz_targets ${targets})
  endif()
endfunction()

# wmx_fuzz_target(name SOURCES src... [LIBS lib...] CORPUS dir)
#
# A libFuzzer target (a source defining LLVMFuzzerTestOneInput). In the fuzz build it is a
# libFuzzer program, part of the `fuzz_targets` target, and scripts/fuzz.sh runs it for a few
# seconds from its seed corpus. In every other build it is linked with a replay driver and ctest
# feeds it each file of the corpus (label `fuzz`), so the seeds stay regression tests.
function(wmx_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(WMX_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_property(GLOBAL APPEND PROPERTY WMX_FUZZ_TARGETS ${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name} ${F_CORPUS}\n")
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)
  endif()
endfunction()
