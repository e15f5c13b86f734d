# GoogleTest programs of the cross build run under Wine, where a process start
# (the loader, the DLLs, the prefix's registry) costs more than most cases: one
# process per case would spend more on starting Wine than on the cases. So here
# gtest_discover_tests adds one test per program that runs all of its cases in
# one process and writes their results as XML into VELA_WINE_TEST_RESULTS, where
# scripts/test-windows.sh counts and checks the cases (Wine's drive Z: is the
# root of the file system). Every case still runs; a failing case fails its
# program's test and shows in its output.
set(VELA_WINE_TEST_RESULTS ${CMAKE_BINARY_DIR}/wine-test-results)

function(gtest_discover_tests target)
  cmake_parse_arguments(arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;XML_OUTPUT_DIR;DISCOVERY_MODE"
    "EXTRA_ARGS;PROPERTIES;TEST_FILTER" ${ARGN})
  # Programs whose tests run threads (label threaded: windows, workers, device
  # watches) keep a process per case: a case's threads and timing then cannot
  # reach the next one, as in the native builds.
  set(labels "")
  list(FIND arg_PROPERTIES LABELS at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET arg_PROPERTIES ${at} labels)
  endif()
  if("threaded" IN_LIST labels)
    _gtest_discover_tests(${target} ${ARGN})
    return()
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(filter "")
  if(arg_TEST_FILTER)
    set(filter "--gtest_filter=${arg_TEST_FILTER}")
  endif()
  # The time limit given holds for each case; a program runs all of them.
  set(properties "")
  set(timeout 60)
  set(rest ${arg_PROPERTIES})
  while(rest)
    list(POP_FRONT rest key value)
    if(key STREQUAL "TIMEOUT")
      set(timeout ${value})
    else()
      list(APPEND properties ${key} ${value})
    endif()
  endwhile()
  math(EXPR timeout "${timeout} * 10")
  set(name ${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX})
  add_test(NAME ${name}
           COMMAND ${target} ${filter} "--gtest_output=xml:Z:${VELA_WINE_TEST_RESULTS}/${name}.xml"
                   ${arg_EXTRA_ARGS}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  set_tests_properties(${name} PROPERTIES ${properties} TIMEOUT ${timeout})
endfunction()
