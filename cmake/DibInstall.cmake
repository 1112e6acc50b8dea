# DibInstall.cmake: what `cmake --install` puts where (GNUInstallDirs), and
# how others find it: a CMake package (find_package(dib) gives dib::dib and,
# on Linux, dib::winkernel) and a pkg-config file dib.pc.
#
#   lib/libdib.so.0.1.0, libwinkernel.so.0.1.0, libdibload.so.0.1.0 (Linux)
#       (+ soname and dev links)
#   bin/dib.dll (Windows), bin/dibtool (when it is built)
#   include/dib.h, include/winkernel.h and include/dibload.h (Linux)
#   lib/cmake/dib/dibConfig.cmake, dibConfigVersion.cmake, dibTargets*.cmake
#   lib/pkgconfig/dib.pc, dibload.pc (Linux)
#   share/man/manN/ every page of docs/man/ (dib.3, dibload.3; dibtool.1
#                   with dibtool)
#   share/man/man3/ a ".so man3/dib.3" page for each other name in dib(3)'s
#                   NAME section (READBITMAP.3, DibFileRecordNew.3, ...), and
#                   likewise for dibload(3) (dib_load_path.3, ...)
#   share/doc/dib/host-guide.md
#   lib/python3/dist-packages/dib/ the Python package (with libdibload)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(dib_install_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/dib)

# Version and soname. SOVERSION follows the major version: every 0.x keeps
# the seven exports and the record layouts, so hosts link libdib.so.0. The
# version script of exports/ still decides what the module exports.
set_target_properties(dib PROPERTIES VERSION ${PROJECT_VERSION})
if(NOT WIN32)
  set_target_properties(dib PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR})
  set_target_properties(winkernel PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The installed module finds the stand-in beside itself, and dibtool finds
# the module in the library folder, wherever the prefix was put.
if(NOT WIN32 AND NOT APPLE)
  file(RELATIVE_PATH dib_bin_to_lib
    /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(dib PROPERTIES INSTALL_RPATH "$ORIGIN")
  # dibload finds the module beside itself, or loads it by its soname
  # through its own run path.
  if(TARGET dibload)
    set_target_properties(dibload PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  if(TARGET dibtool)
    set_target_properties(dibtool PROPERTIES
      INSTALL_RPATH "$ORIGIN/${dib_bin_to_lib}")
  endif()
endif()

# Hosts see the header through the imported targets; on Linux dib.h includes
# winkernel.h and a host makes its FileRecord with the stand-in's
# GlobalAlloc, so dib::dib brings dib::winkernel with it.
target_include_directories(dib PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(dib_install_targets dib)
if(NOT WIN32)
  target_include_directories(winkernel PUBLIC
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(dib INTERFACE $<INSTALL_INTERFACE:dib::winkernel>)
  list(APPEND dib_install_targets winkernel)
endif()
# dib::load: the library dibload, which loads the module itself and needs
# nothing else at run time (no dib::winkernel for its hosts).
if(TARGET dibload)
  target_include_directories(dibload PUBLIC
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(dibload PROPERTIES EXPORT_NAME load)
  list(APPEND dib_install_targets dibload)
  install(FILES ${PROJECT_SOURCE_DIR}/include/dibload.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(TARGETS ${dib_install_targets} EXPORT dibTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/dib.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT WIN32)
  # On Windows <windows.h> declares the kernel functions.
  install(FILES ${PROJECT_SOURCE_DIR}/include/winkernel.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(TARGET dibtool)
  install(TARGETS dibtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Each page of docs/man/ goes to the section its suffix names (dibtool.1
# only with dibtool); the host author's guide to the documentation folder.
file(GLOB dib_man_pages CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/man/*.[1-9])
foreach(page IN LISTS dib_man_pages)
  get_filename_component(name ${page} NAME_WE)
  if(name STREQUAL "dibtool" AND NOT TARGET dibtool)
    continue()
  endif()
  string(REGEX MATCH "[1-9]$" section ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# `man READBITMAP` finds dib(3), `man dib_load_path` dibload(3): a one-line
# page that sources the page for each name its NAME section lists, read
# from the page itself so the two lists cannot differ.
function(dib_install_man3_links page)
  file(STRINGS ${PROJECT_SOURCE_DIR}/docs/man/${page}.3 lines)
  set(names "")
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL ".SH NAME")
      set(inside TRUE)
    elseif(inside)
      if(line MATCHES "^\\\\-")
        break()
      endif()
      string(REGEX REPLACE "[ ,]+" ";" line "${line}")
      list(APPEND names ${line})
    endif()
  endforeach()
  list(REMOVE_ITEM names ${page})
  if(NOT names)
    message(FATAL_ERROR "docs/man/${page}.3: no names in its NAME section")
  endif()
  foreach(name IN LISTS names)
    set(link ${PROJECT_BINARY_DIR}/man3/${name}.3)
    file(CONFIGURE OUTPUT ${link} CONTENT ".so man3/${page}.3\n")
    install(FILES ${link} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/docs/man/${page}.3)
endfunction()
dib_install_man3_links(dib)
if(TARGET dibload)
  dib_install_man3_links(dibload)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Python package, where Debian's python3 looks under /usr (under any
# other prefix: PYTHONPATH=PREFIX/lib/python3/dist-packages). _installed.py
# names the library folder relative to the package, so it finds this
# prefix's libdibload wherever the prefix was put.
if(TARGET dibload AND NOT WIN32)
  set(dib_python_dir lib/python3/dist-packages)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/src/dib
    DESTINATION ${dib_python_dir}
    FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
    PATTERN "__pycache__" EXCLUDE)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(dib_python_libdir "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH dib_python_libdir
      /prefix/${dib_python_dir}/dib /prefix/${CMAKE_INSTALL_LIBDIR})
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python/_installed.py CONTENT
    "\"\"\"Written by cmake --install: the library folder, from here.\"\"\"\n\nLIBDIR = \"${dib_python_libdir}\"\n")
  install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py
    DESTINATION ${dib_python_dir}/dib)
endif()

install(EXPORT dibTargets NAMESPACE dib::
  DESTINATION ${dib_install_cmakedir})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/dibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dibConfig.cmake
  INSTALL_DESTINATION ${dib_install_cmakedir})
# The version file also refuses a package of the other pointer width.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/dibConfig.cmake
  ${PROJECT_BINARY_DIR}/dibConfigVersion.cmake
  DESTINATION ${dib_install_cmakedir})

# dib.pc finds its prefix from where it lies (${pcfiledir}), so it stays
# right under `cmake --install --prefix` to any folder.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(dib_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(dib_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(dib_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH dib_pc_up
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" dib_pc_up "${dib_pc_up}")
  set(dib_pc_prefix "\${pcfiledir}/${dib_pc_up}")
endif()
if(WIN32)
  set(dib_pc_libs "-ldib")
else()
  set(dib_pc_libs "-ldib -lwinkernel")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/dib.pc.in
  ${PROJECT_BINARY_DIR}/dib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dib.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET dibload)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/dibload.pc.in
    ${PROJECT_BINARY_DIR}/dibload.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/dibload.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
