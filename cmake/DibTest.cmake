# DibTest.cmake: how a test gets its labels, and the Wine session the
# Windows build's tests run in (docs/architecture.md, "Tests: names and
# labels").
#
#   dib_test_labels(label...)    every test of this folder (and of folders
#                                added below it afterwards) gets the labels
#   dib_discover_tests(target [gtest_discover_tests args] [LABELS label...])
#                                GoogleTest's discovery, and the labels for
#                                this program's tests alone; a test whose
#                                name holds "BmpSuite" reads the shared
#                                corpus and gets "corpus" too
#   dib_wine_session()           on the Windows build, the tests wine.start
#                                and wine.stop, a fixture every test of a
#                                labelled folder requires
#
# A script test (add_test) takes labels beyond its folder's with
# set_tests_properties(NAME PROPERTIES LABELS ...).

# The Windows build cross-compiled: its programs run under Wine.
set(DIB_UNDER_WINE OFF)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(DIB_UNDER_WINE ON)
endif()

function(dib_test_labels)
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARGN})
  if(DIB_UNDER_WINE)
    cmake_language(DEFER CALL dib_tests_need_wine)
  endif()
endfunction()

function(dib_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${DIB_GTEST_DISCOVERY_TIMEOUT}
    ${arg_UNPARSED_ARGUMENTS})
  # GoogleTest's include file defines ${target}_TESTS when CTest starts;
  # this one, included after it, sets the properties of those tests. (A
  # program not built defines none, and its stand-in test keeps the
  # folder's labels.)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  set(fixture "")
  if(DIB_UNDER_WINE)
    set(fixture "FIXTURES_REQUIRED wine")
  endif()
  file(WRITE ${script} "\
foreach(test IN LISTS ${target}_TESTS)
  set(labels \"${arg_LABELS}\")
  if(test MATCHES \"BmpSuite\")
    list(APPEND labels corpus)
  endif()
  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\" ${fixture})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# At the end of a folder that called dib_test_labels: on the Windows
# build, each of its script tests needs the Wine session.
function(dib_tests_need_wine)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NOT test MATCHES "^wine\\.")
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
    endif()
  endforeach()
endfunction()

# wine.start and wine.stop: the session is started with its streams closed
# before any program runs and ended after the last (scripts/wine-run.sh
# says why). A program run outside the fixture (ctest -R without it) still
# runs: wine-run.sh then starts a session that ends on its own.
function(dib_wine_session)
  if(NOT DIB_UNDER_WINE)
    return()
  endif()
  set(wine_run ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
  add_test(NAME wine.start COMMAND bash ${wine_run} start ${DIB_WINE_PREFIX})
  add_test(NAME wine.stop COMMAND bash ${wine_run} stop ${DIB_WINE_PREFIX})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine
    LABELS wine)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine
    LABELS wine)
endfunction()
