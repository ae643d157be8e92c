# Writes one manual page from its template: cmake -DSOURCE=<page>.1.in
# -DPAGE=<page>.1 -DKORV_VERSION=<version> -P man_page.cmake
foreach(variable SOURCE PAGE KORV_VERSION)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "man_page.cmake: ${variable} is not given")
  endif()
endforeach()
configure_file(${SOURCE} ${PAGE} @ONLY)
file(READ ${PAGE} text)
if(text MATCHES "@[A-Za-z_]+@")
  message(FATAL_ERROR "man_page.cmake: ${SOURCE} names ${CMAKE_MATCH_0}, which the build does not fill in")
endif()
