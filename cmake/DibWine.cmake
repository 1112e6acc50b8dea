# The Windows build runs its programs under Wine, in a prefix of its own
# inside the build folder (never the user's ~/.wine). scripts/wine-run.sh
# starts Wine's server and helpers with their streams closed before a
# program runs, so that they cannot hold CTest's output open.
set(DIB_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH
  "Wine prefix for running the Windows programs")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh run ${DIB_WINE_PREFIX})
endif()
