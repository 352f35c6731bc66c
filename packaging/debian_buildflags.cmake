# The package's compile and link flags are Debian's own: what dpkg-buildflags
# gives with every hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all),
# read at the configure step rather than written out here, so that they follow
# the Debian release the package is built on.
#
# dpkg-buildflags runs in the source root: its -ffile-prefix-map then maps the
# source root to ".", the same in every clone, so that no path of the build
# machine reaches the programs. The optimisation level is dpkg-buildflags'
# too: the Release build type (the package preset's) only adds NDEBUG.
option(TOLVANE_DEBIAN_BUILDFLAGS
       "Compile and link with the flags of dpkg-buildflags (hardening=+all), as the package is built"
       OFF)
if(NOT TOLVANE_DEBIAN_BUILDFLAGS)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags not found: install the Debian package dpkg-dev")
endif()
foreach(flags CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${flags}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE debian_${flags}
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${flags} failed (${status})")
  endif()
endforeach()
message(STATUS "Debian's build flags (dpkg-buildflags, hardening=+all): C++ \"${debian_CPPFLAGS} "
               "${debian_CXXFLAGS}\", link \"${debian_LDFLAGS}\"")

string(APPEND CMAKE_C_FLAGS " ${debian_CPPFLAGS} ${debian_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_LDFLAGS}")
set(CMAKE_C_FLAGS_RELEASE "-DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG")
