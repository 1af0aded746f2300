# Installation and the Debian package: the binary (installed from flow/), the manual page,
# the desktop entry and the licence; `cpack -G DEB` in the build directory makes the .deb.

find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  # Debian keeps manual pages compressed; -n leaves out the time stamp, so builds repeat.
  set(kudocard_manpage ${PROJECT_BINARY_DIR}/kudocard.1.gz)
  add_custom_command(OUTPUT ${kudocard_manpage}
                     COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/docs/kudocard.1 > ${kudocard_manpage}
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/kudocard.1 VERBATIM)
  add_custom_target(kudocard_manpage ALL DEPENDS ${kudocard_manpage})
else()
  set(kudocard_manpage ${PROJECT_SOURCE_DIR}/docs/kudocard.1)
endif()

install(FILES ${kudocard_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/kudocard.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES docs/example-class.csv DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME kudocard)
set(CPACK_PACKAGE_VENDOR "The KUDOCARD contributors")
set(CPACK_PACKAGE_CONTACT "The KUDOCARD contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "award certificates made and printed in a minute")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME kudocard)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The KUDOCARD contributors")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The PDF pages are set in a font with every character of the PC character set.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# The summary above is the description's first line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KUDOCARD makes an award certificate: type who receives it, who presents it and why,\n"
    "pick one of six border patterns, look at it and print it. Its screens have the look\n"
    "of an early PC colour display. It runs in a terminal (ncurses) or in a window of its\n"
    "own (SDL2) and prints through CUPS, or to a file or device.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
include(CPack)
