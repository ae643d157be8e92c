# Run by cpack once the files are installed in its staging folder and
# before it packs them (CPACK_PRE_BUILD_SCRIPTS). The folders there were
# made through the packager's umask, whatever modes the install asked
# for (under 077 they would be 0700, and /usr/share/doc/korv would install
# unreadable): each gets 0755, as Debian's folders have.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
