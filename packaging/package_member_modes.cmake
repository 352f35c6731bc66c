# CPack's step after packing: the members of each .deb (an ar archive:
# debian-binary, control.tar.gz, data.tar.gz) carry mode 0644. CPack writes
# each member's header with the mode of the file it made, which comes from the
# builder's umask; the bytes of the package must not. Each header (60 bytes,
# after the 8-byte "!<arch>\n") holds the mode as 8 octal characters at offset
# 40 and the member's size at offset 48; a member is padded to an even length.
# The field is overwritten in place with dd, which coreutils always has.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE "${deb}" size)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb}: not an ar archive")
  endif()
  set(at 8)
  while(at LESS size)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    string(SUBSTRING "${header}" 58 2 header_end)
    if(NOT member_size MATCHES "^[0-9]+$" OR NOT header_end STREQUAL "`\n")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 count=8 conv=notrunc status=none"
                            sh "${deb}" ${mode_at}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${deb}: the mode of the ar member at byte ${at} was not set")
    endif()
    math(EXPR at "${at} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
