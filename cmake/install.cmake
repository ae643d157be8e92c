# Install rules, an uninstall target and the Debian package for korvalt
# and korvund.
#   cmake --preset package && cmake --build --preset package
#   cmake --install build/package --prefix ~/.local
#   cmake --build --preset package --target uninstall
#   cpack --preset deb
include(GNUInstallDirs)

# Folders an install makes are asked for with 0755 (the files get their
# modes from install() itself): under umask 002 they would otherwise be
# writable by the group. A stricter umask still takes bits away; the
# package's folders and members are set after the fact (below).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The folders a plain install puts files in, and those above them up to
# the prefix. Before anything is installed, the ones missing are noted:
# the uninstall target removes those it leaves empty, and no other. They
# stay noted over a second install, which finds them there.
set(korv_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR})
foreach(folder IN LISTS korv_install_folders)
  get_filename_component(above "${folder}" DIRECTORY)
  while(NOT above STREQUAL "")
    list(APPEND korv_install_folders "${above}")
    get_filename_component(above "${above}" DIRECTORY)
  endwhile()
endforeach()
list(APPEND korv_install_folders ".")
list(REMOVE_DUPLICATES korv_install_folders)
set(KORV_INSTALL_FOLDERS ${PROJECT_BINARY_DIR}/korv_install_folders.txt)
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(korv_made_folders \"\")
    if(EXISTS \"${KORV_INSTALL_FOLDERS}\")
      file(STRINGS \"${KORV_INSTALL_FOLDERS}\" korv_made_folders)
    endif()
    foreach(folder ${korv_install_folders})
      get_filename_component(path \"\${folder}\" ABSOLUTE BASE_DIR \"\${CMAKE_INSTALL_PREFIX}\")
      if(NOT IS_DIRECTORY \"\${path}\")
        list(APPEND korv_made_folders \"\${path}\")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES korv_made_folders)
    list(JOIN korv_made_folders \"\\n\" korv_made)
    file(WRITE \"${KORV_INSTALL_FOLDERS}\" \"\${korv_made}\\n\")
  endif()")

install(TARGETS korvalt korvund RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) also drops the
# compiler's .comment and the plain .note section, as Debian's strip does;
# the GNU property and build-id notes stay.
find_program(KORV_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
mark_as_advanced(KORV_OBJCOPY)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program korvalt korvund)
      execute_process(COMMAND \"${KORV_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"objcopy could not strip \${program}\")
      endif()
    endforeach()
  endif()")
install(FILES ${KORV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
include(${CMAKE_CURRENT_LIST_DIR}/package_docs.cmake)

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
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${KORV_INSTALL_MANIFEST} -DFOLDERS=${KORV_INSTALL_FOLDERS} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing the files of the last install from this build"
  VERBATIM)

set(CPACK_PACKAGE_NAME korv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "korv developers")
set(CPACK_PACKAGE_CONTACT "${KORV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encoder and decoder with a hexadecimal key")
set(CPACK_PACKAGE_DESCRIPTION [=[korvalt adds the bytes of a key typed in hexadecimal to the bytes of a
file; korvund subtracts them again and restores the file. This only keeps
a file from casual reading; it is not encryption.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY korv)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORV_MAINTAINER}")
if(NOT KORV_HOMEPAGE STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORV_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORV_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps turns the libraries the programs really link into versioned
# dependencies; without it the three runtime libraries they link (libc,
# libstdc++ and libgcc_s, which the unwinder of exceptions comes from) are
# named by hand.
# scripts/package-check compares the two where dpkg-dev is present.
set(CPACK_KORV_FALLBACK_DEPENDS "libc6, libgcc-s1, libstdc++6")
find_program(KORV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_KORV_FALLBACK_DEPENDS}")
endif()

# Two packs of one commit give the same bytes: cpack stamps every file of
# the package with SOURCE_DATE_EPOCH, which cpack_project.cmake takes from
# the last commit when it is not set.
find_program(KORV_GIT git)
mark_as_advanced(KORV_GIT)
set(CPACK_KORV_GIT "${KORV_GIT}")
set(CPACK_KORV_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake")
# The package's bytes do not depend on the packager's umask either: its
# folders get 0755 before they are packed, and the .deb's members the
# mode dpkg-deb gives them.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/cpack_staged_modes.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/cpack_member_modes.cmake")
# The package holds what every install holds and the files of the debian
# component, which a plain install leaves out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};korv;ALL;/" "${PROJECT_BINARY_DIR};korv;debian;/")

include(CPack)
