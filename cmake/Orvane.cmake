# Helpers that give every package the same shape: one static library from the folder's
# *.cc files, and one test executable from its *_test.cc files.

set(ORVANE_WARNINGS -Wall -Wextra)

# orvane_package(<name> [DEPS ...] [TEST_DEPS ...] [TEST_LABELS ...] [EXCLUDE ...] [ROOMS ...])
# Builds the static library orvane_<name> from the *.cc files of the current folder and of
# the sub-folders named in ROOMS (tests, benchmarks and fuzz drivers excluded) and, when tests
# are on, <name>_test from their *_test.cc files. DEPS are linked publicly; TEST_DEPS only
# into the test. EXCLUDE names files by their base name.
function(orvane_package name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_LABELS;EXCLUDE;ROOMS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(room ${ARG_ROOMS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cc)
  endforeach()
  file(GLOB all_sources CONFIGURE_DEPENDS ${patterns})
  set(lib_sources)
  set(test_sources)
  foreach(f ${all_sources})
    get_filename_component(base ${f} NAME)
    if(base IN_LIST ARG_EXCLUDE)
      continue()
    elseif(base MATCHES "_test\\.cc$")
      list(APPEND test_sources ${f})
    elseif(base MATCHES "_(fuzz|main)\\.cc$")
      continue()
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()
  add_library(orvane_${name} STATIC ${lib_sources})
  orvane_unity(orvane_${name})
  target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(orvane_${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORVANE_LIBRARIES orvane_${name})
  if(ORVANE_BUILD_TESTS AND test_sources)
    orvane_test(${name} SOURCES ${test_sources} DEPS orvane_${name} ${ARG_TEST_DEPS}
                LABELS ${ARG_TEST_LABELS})
  endif()
endfunction()

# orvane_unity(<target>)
# Compiles the target's sources in batches, one compiler run per batch: the
# files of a package include the same headers and instantiate the same
# templates, which a batch parses and generates code for once instead of once
# per file. Tests stay one file per run, so a failing suite rebuilds alone.
function(orvane_unity target)
  if(ORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_BATCH})
  endif()
endfunction()

# orvane_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# Builds the test executable <name>_test and registers its cases with CTest (label "unit"
# unless LABELS says otherwise).
function(orvane_test name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_compile_options(${name}_test PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Lets a test find its data files wherever it is started from.
  target_compile_definitions(${name}_test PRIVATE ORVANE_TEST_SRCDIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # NO_PRETTY_VALUES: a case of a parameterised suite is registered under the
  # name its generator gives, without the printed parameter after it.
  gtest_discover_tests(${name}_test
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${labels}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
