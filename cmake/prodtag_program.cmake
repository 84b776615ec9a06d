# add_prodtag_program(NAME DESCRIPTION SOURCES...): one of the programs, on
# the frame's entry for this platform, beside the others in the build folder
# and installed with them. DESCRIPTION is its Windows version resource's.
if(WIN32)
  enable_language(RC)
endif()

function(add_prodtag_program name description)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/programs/main_${platform}.cc ${ARGN})
  target_link_libraries(${name} PRIVATE prodtag_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  if(WIN32)
    add_program_resources(${name} "${description}")
    target_link_libraries(${name} PRIVATE prodtag_cxx_runtime)
  endif()
  if(PRODTAG_STATIC)
    target_link_options(${name} PRIVATE -static)
  endif()
  if(WIN32)
    install(TARGETS ${name} RUNTIME DESTINATION .)
  else()
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# A Windows program's manifest (UTF-8 code page, no elevation) and version,
# embedded as resources.
function(add_program_resources target description)
  set(PROGRAM_NAME ${target})
  set(PROGRAM_DESCRIPTION ${description})
  set(PROGRAM_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(resources ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/frame/manifest_win32.xml.in ${PROGRAM_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/frame/resources_win32.rc.in ${resources} @ONLY)
  target_sources(${target} PRIVATE ${resources})
  set_source_files_properties(${resources} PROPERTIES OBJECT_DEPENDS ${PROGRAM_MANIFEST})
endfunction()
