# prodtag_library_objects(TARGET): TARGET's objects made fit for the C library
# (Linux), which takes what it needs of them: position-independent, every
# name hidden but what the library exports, and plain objects that any
# linker takes, not optimised across files. Built so once, for the programs
# and the tests too.
function(prodtag_library_objects target)
  if(WIN32 OR EMSCRIPTEN)
    return()
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON INTERPROCEDURAL_OPTIMIZATION OFF)
  # GCC 12 warns falsely of overlapping copies in std::string's operator+ when
  # it does not optimise across files (GCC bug 105329). Inline variables, and
  # the static variables of inline functions, are made weak rather than GNU
  # unique, a binding that objcopy cannot make local (the static library).
  if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
    target_compile_options(${target} PRIVATE -Wno-restrict -fno-gnu-unique)
  endif()
endfunction()
