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
