# check_exports.cmake: fails unless LIBRARY's dynamic symbol table defines
# exactly the eleven kernel functions. Run by CTest as
#   cmake -DNM=<nm> -DLIBRARY=<libwinkernel.so> -P check_exports.cmake
set(want GlobalAlloc GlobalFree GlobalLock GlobalSize GlobalUnlock LocalAlloc LocalFree
  _lclose _llseek _lopen _lread)

if(NOT NM OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(have "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND have "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT have)
list(SORT want)

set(extra ${have})
list(REMOVE_ITEM extra ${want})
set(missing ${want})
if(have)
  list(REMOVE_ITEM missing ${have})
endif()
if(extra OR missing)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  have: ${have}\n  want: ${want}\n"
    "  extra: ${extra}\n  missing: ${missing}")
endif()
message(STATUS "${LIBRARY} exports exactly: ${have}")
