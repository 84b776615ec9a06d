# What cmake --install puts of libprodtag-stamp, in components of their own
# that the packages tell from the programs: the shared library (shared)
# makes libprodtag-stamp1; the header, the static library, the link to the
# shared one, the pkg-config file and the CMake package (dev) make
# libprodtag-stamp-dev. The .tar.gz holds them all. Included where the
# libraries' targets are.

# The libraries go in the multiarch folder (lib/x86_64-linux-gnu), as the
# compiler names it, where the loader and pkg-config look under /usr and
# /usr/local on Debian.
set(library_dir ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  string(APPEND library_dir /${CMAKE_LIBRARY_ARCHITECTURE})
endif()

install(TARGETS prodtag_stamp_shared LIBRARY DESTINATION ${library_dir} COMPONENT shared NAMELINK_COMPONENT dev)
install(TARGETS prodtag_stamp_static ARCHIVE DESTINATION ${library_dir} COMPONENT dev
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The pkg-config file and the CMake package find the prefix from where they
# are, so that they hold wherever the files are put.
set(pkgconfig_dir ${library_dir}/pkgconfig)
set(cmake_dir ${library_dir}/cmake/ProdtagStamp)
file(RELATIVE_PATH pc_prefix /prefix/${pkgconfig_dir} /prefix)
file(RELATIVE_PATH config_prefix /prefix/${cmake_dir} /prefix)
string(REGEX REPLACE "/$" "" pc_prefix ${pc_prefix})
string(REGEX REPLACE "/$" "" config_prefix ${config_prefix})
get_target_property(shared_version prodtag_stamp_shared VERSION)
get_target_property(shared_soversion prodtag_stamp_shared SOVERSION)
set(packaging ${PROJECT_SOURCE_DIR}/packaging/c-library)
configure_file(${packaging}/prodtag-stamp.pc.in prodtag-stamp.pc @ONLY)
configure_file(${packaging}/ProdtagStampConfig.cmake.in ProdtagStampConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(ProdtagStampConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/prodtag-stamp.pc DESTINATION ${pkgconfig_dir} COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ProdtagStampConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ProdtagStampConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT dev)

# Its guide, for those who build with it.
install(FILES ${PROJECT_SOURCE_DIR}/doc/c-library.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libprodtag-stamp-dev
        COMPONENT dev)
