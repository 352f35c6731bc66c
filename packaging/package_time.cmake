# CPack's project configuration, read by cpack before it makes the package: the
# time stamp of every entry of the .deb. CPack's DEB generator takes it from
# SOURCE_DATE_EPOCH; when the builder has not set it, it is set here, so that
# two builds of one commit give the same bytes: in a git clone the commit's
# time, else (a tree without git) the release date beside project(), at
# 00:00 UTC.
#
# CPACK_TOLVANE_SOURCE_DIR: the source tree; CPACK_TOLVANE_RELEASE_EPOCH: the
# release date in seconds since 1970 (both from packaging/package.cmake).
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
set(epoch "")
find_program(TOLVANE_GIT git)
if(TOLVANE_GIT AND EXISTS "${CPACK_TOLVANE_SOURCE_DIR}/.git")
  execute_process(COMMAND "${TOLVANE_GIT}" -C "${CPACK_TOLVANE_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch "")
  endif()
endif()
if(epoch STREQUAL "")
  set(epoch ${CPACK_TOLVANE_RELEASE_EPOCH})
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
message(STATUS "Package time stamps: SOURCE_DATE_EPOCH=${epoch}")
