# Removes the files an install listed in its manifest, then the folders
# that install made (listed in FOLDERS before it put anything in place)
# which are left empty:
#   cmake -DMANIFEST=<build>/korv_install_manifest.txt -DFOLDERS=<build>/korv_install_folders.txt -P uninstall.cmake
# A folder that was there before the install stays, empty or not, and so
# does one that holds anything else. Without a manifest nothing is
# installed from this build, and that is all it says.
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(STATUS "uninstall: nothing is installed from this build (no manifest at '${MANIFEST}')")
  return()
endif()
file(STRINGS "${MANIFEST}" installed)
set(removed 0)
foreach(file IN LISTS installed)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    if(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
      message(FATAL_ERROR "uninstall: ${file} is a directory now; left alone")
    endif()
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "uninstall: could not remove ${file}")
    endif()
    message(STATUS "Removed ${file}")
    math(EXPR removed "${removed} + 1")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()
file(REMOVE "${MANIFEST}")

# The deepest first, so that a folder emptied of its subfolders goes too.
set(made "")
if(DEFINED FOLDERS AND EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" made)
endif()
list(SORT made)
list(REVERSE made)
set(folders_removed 0)
foreach(folder IN LISTS made)
  if(NOT IS_DIRECTORY "${folder}" OR IS_SYMLINK "${folder}")
    continue()
  endif()
  # rmdir removes a folder only when it is empty, whatever came into it
  # since it was looked at.
  execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    message(STATUS "Removed the empty folder ${folder}")
    math(EXPR folders_removed "${folders_removed} + 1")
  endif()
endforeach()
if(DEFINED FOLDERS)
  file(REMOVE "${FOLDERS}")
endif()
message(STATUS "uninstall: ${removed} files and ${folders_removed} folders removed")
