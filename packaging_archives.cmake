# Run by cpack (CPACK_POST_BUILD_SCRIPTS) on the .deb files it made. A .deb is an ar archive
# of three members; CPack gives each member's header the mode its file was made with, that
# is, whatever the packer's umask left. Here every member is made rw-r--r--, as dpkg-deb
# makes them, so the packages do not depend on the umask either.
#
# An ar archive: the 8 bytes "!<arch>\n", then per member a 60-byte header (name 16 bytes,
# time 12, owner 6, group 6, mode 8, size 10, "`\n") and the member's bytes, padded to an
# even length.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(READ ${deb} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  file(SIZE ${deb} total)
  set(header 8)
  while(header LESS total)
    math(EXPR mode_at "${header} + 40")
    math(EXPR size_at "${header} + 48")
    file(READ ${deb} size OFFSET ${size_at} LIMIT 10)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no member's size at byte ${size_at}")
    endif()
    execute_process(COMMAND printf "100644  "
                    COMMAND dd of=${deb} bs=1 seek=${mode_at} conv=notrunc status=none
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
