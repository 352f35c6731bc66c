# Run first by `cmake --install` (and so by CPack): makes each directory the
# installation puts files in, and each missing one above it, with mode 0755.
# CMake creates the directories of an install with the builder's umask applied
# to CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS (0700 under umask 077), which
# would leave a package whose /usr/share/doc only root can read. Directories
# that exist already are left as they are.
#
# TOLVANE_INSTALL_DIRECTORIES: the directories, relative to the prefix (or
# absolute, as GNUInstallDirs' variables may be given).
foreach(directory IN LISTS TOLVANE_INSTALL_DIRECTORIES)
  if(IS_ABSOLUTE "${directory}")
    set(path "$ENV{DESTDIR}${directory}")
  else()
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${directory}")
  endif()
  string(REGEX REPLACE "/+" "/" path "${path}")
  set(partial "")
  string(REPLACE "/" ";" components "${path}")
  foreach(component IN LISTS components)
    if(component STREQUAL "")
      continue()
    endif()
    if(partial STREQUAL "" AND NOT path MATCHES "^/")
      set(partial "${component}")
    else()
      set(partial "${partial}/${component}")
    endif()
    if(NOT EXISTS "${partial}")
      file(MAKE_DIRECTORY "${partial}")
      file(CHMOD "${partial}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endforeach()
