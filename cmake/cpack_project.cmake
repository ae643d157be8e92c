# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). Without a
# SOURCE_DATE_EPOCH of the caller's, the time of the last commit of the
# tree is the one every file of the package is stamped with, so that two
# packs of one commit are the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "")
  if(CPACK_KORV_GIT)
    execute_process(COMMAND "${CPACK_KORV_GIT}" -C "${CPACK_KORV_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(epoch "")
    endif()
  endif()
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  else()
    message(WARNING "cpack: no SOURCE_DATE_EPOCH and no commit in ${CPACK_KORV_SOURCE_DIR}: "
                    "the package's files carry the time of this pack")
  endif()
endif()
