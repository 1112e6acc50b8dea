# DibModule.cmake: the libraries of the module and of the host side's rooms
# (format/, normalise/), and the arrows between them.
#
# Each library sees its own headers and those of the libraries it links,
# and no others: its headers are reached through an include root of its
# own, a folder in the build tree that holds a link to each header the
# library names, at the header's path in the source tree
# ("hostio/block.h"). No library has the source tree itself on its include
# path, so an include against the arrows finds no file and fails to build
# (tests/structure/ shows it does). A header that no library names cannot
# be included at all: name a new header in its library's HEADERS.

# dib_include_root(target out_var header...)
# Makes the include root of target: a link to each header at its path in
# the source tree. Sets out_var to the root's folder.
function(dib_include_root target out_var)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header ${ARGN})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(folder ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${source} ${root}/${name} SYMBOLIC)
  endforeach()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# dib_rooted_library(target KIND [SOURCES file...] HEADERS file...
#                    [PUBLIC lib...] [PRIVATE lib...])
# What both kinds of library below share: the include root, the arrows and
# the record of PRIVATE links the include probes read. A library of KIND
# (OBJECT or STATIC) when it has sources, an interface library of headers
# otherwise. PUBLIC names the libraries whose headers its own headers
# include, PRIVATE those only its sources include.
function(dib_rooted_library target kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;HEADERS;PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${target}: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  dib_include_root(${target} root ${arg_HEADERS})
  # A source of this library sees what a library linking it sees and its
  # PRIVATE links; the include probes of tests/structure/ are compiled so.
  set_property(GLOBAL PROPERTY DIB_PRIVATE_LINKS_${target} ${arg_PRIVATE})

  if(arg_SOURCES)
    add_library(${target} ${kind} ${arg_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    dib_warnings(${target})
  else()
    if(arg_PRIVATE)
      message(FATAL_ERROR "${target}: a library of headers has no PRIVATE links")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${arg_PUBLIC})
  endif()
endfunction()

# dib_module_library(target [SOURCES file...] HEADERS file...
#                    [PUBLIC lib...] [PRIVATE lib...])
# A library of the module: an object library compiled as the module is
# (hidden visibility, no exceptions, no RTTI) when it has sources, an
# interface library of headers otherwise.
function(dib_module_library target)
  dib_rooted_library(${target} OBJECT ${ARGN})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_compile_definitions(${target} PUBLIC DIB_BUILDING)
    target_compile_options(${target} PRIVATE
      -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions
      -fno-rtti)
  endif()
endfunction()

# dib_host_library(target [SOURCES file...] HEADERS file...
#                  [PUBLIC lib...] [PRIVATE lib...])
# A library of the host side (format/, normalise/): the same include roots
# and arrows as the module's, but ordinary C++ (exceptions, RTTI), as the
# programs that link it are. A static library when it has sources, an
# interface library of headers otherwise.
function(dib_host_library target)
  dib_rooted_library(${target} STATIC ${ARGN})
endfunction()
