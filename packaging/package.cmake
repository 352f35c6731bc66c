# The Debian package, made by CPack's DEB generator (`cmake --workflow --preset
# package`): tolvane_<version>_<architecture>.deb with the three programs, their
# pages and the documentation, laid out as `cmake --install` lays them out.
#
# The changelog's first entry must be the version of project() and its release
# date: the package, the pages and the programs then all say the same. Its
# trailer line names the maintainer.

file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/changelog)
if(NOT changelog MATCHES "^tolvane \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with an entry \"tolvane (VERSION) ...\"")
endif()
set(changelog_version ${CMAKE_MATCH_1})
if(NOT changelog MATCHES "\n -- ([^\n]+ <[^>\n]+>)  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no trailer line \" -- NAME <ADDRESS>  Day, DD Mon YYYY ...\"")
endif()
set(maintainer ${CMAKE_MATCH_1})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_3} month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
if(month LESS 10)
  set(month 0${month})
endif()
set(changelog_date ${CMAKE_MATCH_4}-${month}-${CMAKE_MATCH_2})
if(NOT changelog_version STREQUAL PROJECT_VERSION OR
   NOT changelog_date STREQUAL TOLVANE_RELEASE_DATE)
  message(FATAL_ERROR "packaging/changelog's first entry is version ${changelog_version} of "
                      "${changelog_date}, project() and TOLVANE_RELEASE_DATE say "
                      "${PROJECT_VERSION} of ${TOLVANE_RELEASE_DATE}: give the release its entry")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT ${maintainer})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/package_directories.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/package_member_modes.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "callback-verification door for bulletin-board systems")
set(CPACK_PACKAGE_DESCRIPTION [[
Tolvane is a door for a dial-up bulletin-board host on Linux. The host
starts it while a new caller is on line through a modem. The door asks for
the caller's voice number, screens it against the sysop's blocked numbers,
dial rules and dialing windows, hangs up, calls the number back through the
same modem and asks whoever answers for the caller's password. On success it
raises the caller's security level in the host's user file and records the
number as verified.

The package also holds tolvane-check, which checks a door installation as
the door reads it, and tolvane-verified, which lists the verified numbers and
removes one while the doors go on running.]])

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${maintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the libraries the programs link, found by dpkg-shlibdeps (only the C
# and C++ runtime: the package build has no failure points, so no libfiu).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack runs `file` on every installed file to find the programs for
# dpkg-shlibdeps, and fails only at the end of the package build without it:
# the package build (Debian's flags) asks for both at the configure step.
if(TOLVANE_DEBIAN_BUILDFLAGS)
  find_program(TOLVANE_FILE_COMMAND file)
  if(NOT TOLVANE_FILE_COMMAND)
    message(FATAL_ERROR "file not found, which the package build runs on every file it packs: "
                        "install the Debian package file")
  endif()
  find_program(TOLVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TOLVANE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found, which gives the package's Depends: install "
                        "the Debian package dpkg-dev")
  endif()
endif()
# The example script that makes a sample board, the guide's first step, is
# Python.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)

# The package's time stamps (packaging/package_time.cmake): the commit's time
# in a git clone, else the release date, seconds since 1970 at 00:00 UTC
# (days from the civil date, for the Gregorian calendar).
string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" date_parts ${TOLVANE_RELEASE_DATE})
set(year ${CMAKE_MATCH_1})
set(month_of_year ${CMAKE_MATCH_2})
set(day ${CMAKE_MATCH_3})
if(month_of_year LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ((${month_of_year} + 9) % 12) + 2) / 5 + ${day} - 1")
math(EXPR day_of_era
     "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR CPACK_TOLVANE_RELEASE_EPOCH "(${era} * 146097 + ${day_of_era} - 719468) * 86400")
set(CPACK_TOLVANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/package_time.cmake)

include(CPack)
