# Warning set shared by every target of the project.
function(dib_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wconversion
      -Wsign-conversion -Wshadow>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Wconversion
      -Wsign-conversion -Wshadow>)
  if(DIB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A subsystem of the module: an object library compiled as the module is
# (hidden visibility, no exceptions, no RTTI), seeing include/ and the tree.
function(dib_subsystem target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${target} PUBLIC DIB_BUILDING)
  target_compile_options(${target} PRIVATE
    -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions -fno-rtti)
  dib_warnings(${target})
endfunction()
