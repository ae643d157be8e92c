# The package's own documents, made from the tree's LICENSE and CHANGELOG
# and from packaging/, installed under share/doc/korv:
#   copyright            the licence in Debian's machine-readable format
#   changelog.gz         CHANGELOG, the project's own changes
#   changelog.Debian.gz  the package's changes (the Debian package alone);
#                        its first line gives the package's version,
#                        upstream and Debian revision
# and the lintian overrides, in the Debian package alone, where lintian
# looks for them.
# Compressed with gzip -n (no name, no time stamp), so the bytes repeat.

# The project has no mail host and no home page of its own. The default
# maintainer's address is under .invalid, the top-level domain kept for
# names that can never be reached, so it claims no address that could be
# someone else's; a packager gives their own. An empty home page leaves the
# Homepage field out.
set(KORV_MAINTAINER "korv developers <maintainer@korv.invalid>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(KORV_HOMEPAGE "" CACHE STRING "Home page of the Debian package (empty: no Homepage field)")
if(NOT KORV_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "KORV_MAINTAINER must read 'Name <user@host.domain>', not '${KORV_MAINTAINER}'")
endif()

set(korv_doc_sources ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${korv_doc_sources})

# Both changelogs are written by hand: each must begin with the version
# project() names, so that a new version cannot ship the old entries alone.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in debian_top LIMIT_COUNT 1)
if(NOT debian_top MATCHES "^korv \\(([^-() ]+)-([0-9A-Za-z.+~]+)\\) ")
  message(FATAL_ERROR "packaging/changelog.Debian.in does not begin with 'korv (<version>-<revision>) ': ${debian_top}")
endif()
set(KORV_DEBIAN_UPSTREAM ${CMAKE_MATCH_1})
set(KORV_DEBIAN_REVISION ${CMAKE_MATCH_2})
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG changelog_versions REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+ \\(")
list(GET changelog_versions 0 changelog_top)
string(REGEX REPLACE " .*" "" changelog_top "${changelog_top}")
foreach(found "${KORV_DEBIAN_UPSTREAM}" "${changelog_top}")
  if(NOT found STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "the newest entry of CHANGELOG or packaging/changelog.Debian.in is for ${found}, "
                        "the project is ${PROJECT_VERSION}: add the new version's entry")
  endif()
endforeach()

# copyright: the holders from LICENSE's Copyright line, its terms from the
# lines after it, each indented by one blank and an empty line as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(KORV_COPYRIGHT_HOLDERS "")
set(KORV_LICENSE_TERMS "")
set(in_terms FALSE)
foreach(line IN LISTS license_lines)
  if(NOT in_terms AND line MATCHES "^Copyright \\(c\\) (.+)$")
    set(KORV_COPYRIGHT_HOLDERS ${CMAKE_MATCH_1})
    set(in_terms TRUE)
  elseif(in_terms)
    if(line STREQUAL "")
      if(NOT KORV_LICENSE_TERMS STREQUAL "")
        string(APPEND KORV_LICENSE_TERMS " .\n")
      endif()
    else()
      string(APPEND KORV_LICENSE_TERMS " ${line}\n")
    endif()
  endif()
endforeach()
if(KORV_COPYRIGHT_HOLDERS STREQUAL "" OR KORV_LICENSE_TERMS STREQUAL "")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) <year> <holders>' line followed by its terms")
endif()
string(REGEX REPLACE "\n$" "" KORV_LICENSE_TERMS "${KORV_LICENSE_TERMS}")
set(KORV_COPYRIGHT_SOURCE "")
if(NOT KORV_HOMEPAGE STREQUAL "")
  set(KORV_COPYRIGHT_SOURCE "Source: ${KORV_HOMEPAGE}\n")
endif()

set(korv_doc_dir ${PROJECT_BINARY_DIR}/package-docs)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${korv_doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${korv_doc_dir}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.in ${korv_doc_dir}/korv.lintian-overrides @ONLY)

add_custom_command(OUTPUT ${korv_doc_dir}/changelog.gz ${korv_doc_dir}/changelog.Debian.gz
  COMMAND ${KORV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG > ${korv_doc_dir}/changelog.gz
  COMMAND ${KORV_GZIP} -9nc ${korv_doc_dir}/changelog.Debian > ${korv_doc_dir}/changelog.Debian.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG ${korv_doc_dir}/changelog.Debian
  COMMENT "The package's changelogs"
  VERBATIM)
add_custom_target(korv_package_docs ALL DEPENDS ${korv_doc_dir}/changelog.gz ${korv_doc_dir}/changelog.Debian.gz)
add_dependencies(korvalt korv_package_docs)
add_dependencies(korvund korv_package_docs)

# The licence and the changes go with every install; the package's own
# changelog and lintian overrides only into the Debian package (cpack
# installs their component as well, see install.cmake).
install(FILES ${korv_doc_dir}/copyright ${korv_doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${korv_doc_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${korv_doc_dir}/korv.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME korv COMPONENT debian EXCLUDE_FROM_ALL)
