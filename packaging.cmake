# Installation and the Debian packages: the binary (installed from flow/) and its modules
# (front/window, print/cups, print/pages), the manual page, the desktop entry and the licence; `cpack -G DEB` in the build
# directory makes the three .deb files.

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

install(FILES ${kudocard_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kudocard)
install(FILES docs/example-class.csv DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kudocard)
# The desktop entry opens the window, so it comes with the window.
install(FILES docs/kudocard.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT kudocard-window)
# Every package has its copyright file in its own documentation directory.
foreach(package kudocard kudocard-window kudocard-pages)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright
          COMPONENT ${package})
endforeach()

# Three packages: the program with CUPS printing, which a terminal needs and nothing more;
# the window and the page writers, each with the libraries only it needs, which the program
# suggests and recommends (apt installs recommended packages unless told not to).
set(CPACK_PACKAGE_NAME kudocard)
set(CPACK_PACKAGE_VENDOR "The KUDOCARD contributors")
set(CPACK_PACKAGE_CONTACT "The KUDOCARD contributors")
# Each package has a summary of its own, the first line of its description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kudocard kudocard-window kudocard-pages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The KUDOCARD contributors")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The modules depend on the program of their own version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_KUDOCARD-WINDOW_DEPENDS kudocard)
set(CPACK_COMPONENT_KUDOCARD-PAGES_DEPENDS kudocard)

set(CPACK_DEBIAN_KUDOCARD_PACKAGE_NAME kudocard)
set(CPACK_DEBIAN_KUDOCARD_PACKAGE_SUGGESTS kudocard-window)
set(CPACK_DEBIAN_KUDOCARD_PACKAGE_RECOMMENDS kudocard-pages)
# The summary, then the text below it.
set(CPACK_DEBIAN_KUDOCARD_DESCRIPTION
    "award certificates made and printed in a minute\n"
    "KUDOCARD makes an award certificate: type who receives it, who presents it and why,\n"
    "pick one of six border patterns, look at it and print it. Its screens have the look\n"
    "of an early PC colour display. It runs in a terminal (ncurses) and prints through\n"
    "CUPS, or to a file or device. kudocard-window adds a window of its own, kudocard-pages\n"
    "the PDF and PNG files of the page.")

set(CPACK_DEBIAN_KUDOCARD-WINDOW_PACKAGE_NAME kudocard-window)
set(CPACK_DEBIAN_KUDOCARD-WINDOW_DESCRIPTION
    "award certificates made and printed in a minute - window\n"
    "KUDOCARD in a window of its own (SDL2, on X11 or Wayland), the picture scaled crisply\n"
    "as the PC's colour display showed it, with a desktop entry that opens it.")

set(CPACK_DEBIAN_KUDOCARD-PAGES_PACKAGE_NAME kudocard-pages)
# The PDF pages are set in a font with every character of the PC character set.
set(CPACK_DEBIAN_KUDOCARD-PAGES_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_KUDOCARD-PAGES_DESCRIPTION
    "award certificates made and printed in a minute - PDF and PNG pages\n"
    "KUDOCARD prints the certificate to a PDF laid out on the sheet as on paper (cairo),\n"
    "or to a PNG of the page as the window shows it (libpng).")
foreach(package KUDOCARD KUDOCARD-WINDOW KUDOCARD-PAGES)
  string(REPLACE ";" "" CPACK_DEBIAN_${package}_DESCRIPTION "${CPACK_DEBIAN_${package}_DESCRIPTION}")
endforeach()
set(CPACK_GENERATOR DEB)
include(CPack)
