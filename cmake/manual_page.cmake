# add_manual_page(FILE): FILE (a path under the sources) compressed without
# a name or time stamp in the gzip header, so that packages are reproducible,
# and installed in section 1 of the manual.
function(add_manual_page file)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${name}.gz
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${file} > ${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
  string(MAKE_C_IDENTIFIER ${name}.gz target)
  add_custom_target(${target} ALL DEPENDS ${name}.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
