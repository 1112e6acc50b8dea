# dib_shared_library(target VERSION_SCRIPT file [SOURCES file...]): a shared
# library that exports only what the version script names (on Linux; the
# Windows module names its exports in a .def file instead), and, outside
# the sanitizer builds, resolves every symbol at link time.
function(dib_shared_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION_SCRIPT" "SOURCES")
  add_library(${target} SHARED ${arg_SOURCES})
  if(WIN32)
    return()
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${arg_VERSION_SCRIPT})
  # clang's sanitizers leave their runtime to the executable, so a
  # sanitizer build cannot ask the linker to resolve everything inside the
  # library.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${arg_VERSION_SCRIPT})
endfunction()
