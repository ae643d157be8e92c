# Run by cpack once it has packed (CPACK_POST_BUILD_SCRIPTS). The header
# of each member of a .deb (an ar archive: debian-binary, control.tar.gz,
# data.tar.gz) carries the mode of the file cpack wrote it from, which the
# packager's umask made: 100664 under umask 002, 100600 under 077. Each is
# set to 100644, as dpkg-deb writes it, so that the package's bytes do not
# depend on the umask. The header is 60 bytes of text: name (16), time
# (12), owner (6), group (6), mode (8), size (10), "`\n"; the member's
# bytes follow, padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(at 8)
  while(at LESS size)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 end)
    if(NOT end STREQUAL "`\n")
      message(FATAL_ERROR "${package}: no member header at byte ${at}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 bytes)
    string(STRIP "${bytes}" bytes)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${at} + 40")
      execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none" sh "${package}" ${mode_at}
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not set the mode of a member of ${package}")
      endif()
    endif()
    math(EXPR at "${at} + 60 + ${bytes} + ${bytes} % 2")
  endwhile()
endforeach()
