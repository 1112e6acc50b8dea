# GoogleTest for the test suites. The packaged libraries are 64-bit Linux
# only, so the 32-bit and Windows builds compile GoogleTest from the source
# Debian ships in /usr/src/googletest, with this build's own compiler and
# flags, into a folder of its own. Either way the suites link GTest::gtest,
# GTest::gtest_main and GTest::gmock, and GoogleTest's headers are system
# headers, so our warnings (and -Werror) do not reach into them.
option(DIB_GTEST_FROM_SOURCE
  "Build GoogleTest from DIB_GTEST_SOURCE_DIR instead of the packaged one" OFF)
set(DIB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest source tree used when DIB_GTEST_FROM_SOURCE is ON")

if(DIB_GTEST_FROM_SOURCE)
  if(NOT EXISTS ${DIB_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest source in ${DIB_GTEST_SOURCE_DIR} "
      "(Debian: apt-get install googletest)")
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_build_tests OFF CACHE BOOL "" FORCE)
  set(gtest_build_samples OFF CACHE BOOL "" FORCE)
  # Static everywhere: the Windows tests then need no DLLs beside them.
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${DIB_GTEST_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Test discovery runs each suite with --gtest_list_tests when CTest starts;
# under an emulator the first run may also create the Wine prefix.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(DIB_GTEST_DISCOVERY_TIMEOUT 120)
else()
  set(DIB_GTEST_DISCOVERY_TIMEOUT 5)
endif()
