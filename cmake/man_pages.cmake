# The manual pages, made from man/<page>.1.in with the project's version in
# their header, and compressed as man finds them and as Debian packages
# carry them (gzip -n: no name or time stamp, so the bytes repeat).
# Building korvalt or korvund builds them too, so an install after building
# only the programs finds every file it installs.
find_program(KORV_GZIP gzip REQUIRED)
set(KORV_MAN_PAGES)
foreach(page korvalt korvund)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1.in)
  set(page_file ${PROJECT_BINARY_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${page_file} ${page_file}.gz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DPAGE=${page_file} -DKORV_VERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMAND ${KORV_GZIP} -9nc ${page_file} > ${page_file}.gz
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Manual page ${page}(1)"
    VERBATIM)
  list(APPEND KORV_MAN_PAGES ${page_file}.gz)
endforeach()
add_custom_target(korv_man_pages ALL DEPENDS ${KORV_MAN_PAGES})
add_dependencies(korvalt korv_man_pages)
add_dependencies(korvund korv_man_pages)
