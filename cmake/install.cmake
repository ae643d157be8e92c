# Install rules, an uninstall target and the Debian package for korvalt
# and korvund.
#   cmake --preset package && cmake --build --preset package
#   cmake --install build/package --prefix ~/.local
#   cmake --build --preset package --target uninstall
#   cpack --preset deb
include(GNUInstallDirs)

install(TARGETS korvalt korvund RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The last install of this build into a prefix is listed in a manifest of
# its own, which the uninstall target reads. CMake's install_manifest.txt
# will not do: cpack and every staged install (DESTDIR) rewrite it with the
# paths as seen from the stage, /usr/bin/korvalt, so an uninstall after
# packing would remove the files of an installed package. A staged install
# leaves this manifest as it is.
set(KORV_INSTALL_MANIFEST ${PROJECT_BINARY_DIR}/korv_install_manifest.txt)
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    list(JOIN CMAKE_INSTALL_MANIFEST_FILES \"\\n\" korv_installed)
    file(WRITE \"${KORV_INSTALL_MANIFEST}\" \"\${korv_installed}\\n\")
  endif()")
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${KORV_INSTALL_MANIFEST} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing the files of the last install from this build"
  VERBATIM)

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
