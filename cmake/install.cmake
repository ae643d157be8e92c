# Install rules and the Debian package for korvalt and korvund.
#   cmake --preset release && cmake --build --preset release
#   cpack -G DEB --config build/release/CPackConfig.cmake   (or: cpack --preset deb)
include(GNUInstallDirs)

# The version the programs print for --version.
target_compile_definitions(korv_coder PRIVATE KORV_VERSION="${PROJECT_VERSION}")

install(TARGETS korvalt korvund RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages are installed compressed, as man finds them and as Debian
# packages carry them (-n: no name or time stamp, so the bytes repeat).
find_program(KORV_GZIP gzip REQUIRED)
set(korv_man_pages)
foreach(page korvalt korvund)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${KORV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 VERBATIM)
  list(APPEND korv_man_pages ${compressed})
endforeach()
add_custom_target(korv_man_pages ALL DEPENDS ${korv_man_pages})
install(FILES ${korv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME korv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "korv developers")
set(CPACK_PACKAGE_CONTACT "korv developers <korv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encoder and decoder with a hexadecimal key")
set(CPACK_PACKAGE_DESCRIPTION [=[korvalt adds the bytes of a key typed in hexadecimal to the bytes of a
file; korvund subtracts them again and restores the file. This only keeps
a file from casual reading; it is not encryption.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY korv)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "korv developers <korv@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps turns the libraries the programs really link into versioned
# dependencies; without it the two runtime libraries are named by hand.
find_program(KORV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
