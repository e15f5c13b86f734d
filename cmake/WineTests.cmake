# GoogleTest programs of the cross build run under Wine, where every process
# start costs about half a second of CPU time (the loader, the prefix's
# registry, the DLLs): one process per case would spend more on starting Wine
# than on the cases. So here gtest_discover_tests adds one test per program (or
# per shard of it, VELA_WINE_TEST_SHARDS) that runs all of its cases in one
# process and writes their results as XML into VELA_WINE_TEST_RESULTS, where
# scripts/test-windows.sh counts and checks the cases (Wine's drive Z: is the
# root of the file system). Every case still runs; a failing case fails its
# program's test and shows in its output.
set(VELA_WINE_TEST_SHARDS 1 CACHE STRING "Processes each GoogleTest program of the cross build is split into")
set(VELA_WINE_TEST_RESULTS ${CMAKE_BINARY_DIR}/wine-test-results)

function(gtest_discover_tests target)
  cmake_parse_arguments(arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;XML_OUTPUT_DIR;DISCOVERY_MODE"
    "EXTRA_ARGS;PROPERTIES;TEST_FILTER" ${ARGN})
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(filter "")
  if(arg_TEST_FILTER)
    set(filter "--gtest_filter=${arg_TEST_FILTER}")
  endif()
  # The cases' own time limit holds for each; a program runs many of them.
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
  set(shards ${VELA_WINE_TEST_SHARDS})
  foreach(index RANGE 1 ${shards})
    set(name ${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX})
    set(environment "")
    if(shards GREATER 1)
      string(APPEND name ".${index}of${shards}")
      math(EXPR shard "${index} - 1")
      set(environment ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endif()
    add_test(NAME ${name}
             COMMAND ${target} ${filter} "--gtest_output=xml:Z:${VELA_WINE_TEST_RESULTS}/${name}.xml"
                     ${arg_EXTRA_ARGS}
             WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    set_tests_properties(${name} PROPERTIES ${properties} TIMEOUT ${timeout})
    if(environment)
      set_property(TEST ${name} APPEND PROPERTY ${environment})
    endif()
  endforeach()
endfunction()
