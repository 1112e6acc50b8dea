# Builds one include probe and checks the outcome: WANT=builds, or
# WANT=refused, which passes only when the build failed because HEADER was
# not found (any other failure is a broken probe, and fails the test).
#   cmake -DBUILD_DIR=... -DTARGET=... -DHEADER=... -DWANT=... -P check_probe.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(WANT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "have a failed build, want ${HEADER} to be found:\n${output}")
  endif()
  return()
endif()

if(result EQUAL 0)
  message(FATAL_ERROR "have a build that found ${HEADER}, want it refused")
endif()
# gcc: "fatal error: dib/frame.h: No such file or directory";
# clang: "fatal error: 'dib/frame.h' file not found".
string(FIND "${output}" "${HEADER}: No such file" gcc_at)
string(FIND "${output}" "'${HEADER}' file not found" clang_at)
if(gcc_at EQUAL -1 AND clang_at EQUAL -1)
  message(FATAL_ERROR "have a build that failed for another reason, want ${HEADER} not found:\n${output}")
endif()
