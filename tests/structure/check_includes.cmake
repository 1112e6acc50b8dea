# Looks for includes that name a path relative to the including file
# ("../x.h"): they would reach a header past the include roots, whatever the
# library links. WANT=none passes when the folders have none, WANT=some when
# they have one (the check's own check, over a fixture).
#   cmake -DROOT=... -DFOLDERS=a,b -DWANT=none|some -P check_includes.cmake
string(REPLACE "," ";" folders "${FOLDERS}")
set(found "")
foreach(folder ${folders})
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp
    ${ROOT}/${folder}/*.c)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
    foreach(line ${lines})
      file(RELATIVE_PATH name ${ROOT} ${file})
      list(APPEND found "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(WANT STREQUAL "some")
  if(NOT found)
    message(FATAL_ERROR "have no relative include in ${FOLDERS}, want the fixture's")
  endif()
elseif(found)
  list(JOIN found "\n" report)
  message(FATAL_ERROR "have includes relative to the including file, want paths from the tree's root:\n${report}")
endif()
