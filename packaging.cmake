# Installation and the Debian packages: the binary (installed from flow/) and its modules
# (front/web and print/cups with it, front/window, print/pages), the manual pages, the
# changelog and the copyright file, the desktop entry and its AppStream description;
# `cpack -G DEB` in the build directory makes the three .deb files.
#
# Two builds of one commit make byte-identical packages, wherever and whenever they are
# made: the compiler maps the source and build paths out (CMakeLists.txt), every archive
# member gets the commit's time (SOURCE_DATE_EPOCH, packaging_staging.cmake) and fixed
# modes (packaging_archives.cmake), the gzip members carry no time stamp, and CPack writes
# the members sorted, owned by root.

# The version is said in three places besides the project: the changelog's latest entry,
# the AppStream release and the manual pages; a new version needs all of them.
file(STRINGS docs/changelog kudocard_changelog_head LIMIT_COUNT 1)
file(READ docs/invalid.kudocard.kudocard.metainfo.xml kudocard_metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" kudocard_metainfo_release "${kudocard_metainfo}")
foreach(check "kudocard_changelog_head:^kudocard \\(${PROJECT_VERSION}\\) "
              "kudocard_metainfo_release:\"${PROJECT_VERSION}\"$")
  string(REPLACE ":" ";" check "${check}")
  list(GET check 0 variable)
  list(GET check 1 pattern)
  if(NOT "${${variable}}" MATCHES "${pattern}")
    message(FATAL_ERROR "version ${PROJECT_VERSION} differs from ${variable}: ${${variable}}")
  endif()
endforeach()

# Debian keeps manual pages and changelogs compressed at the highest level; -n leaves out
# the name and time stamp, so builds repeat.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(kudocard_gzipped)
foreach(document kudocard.1 kudocard-window.1 changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/docs/${document}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
                     COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/docs/${document} >
                             ${PROJECT_BINARY_DIR}/docs/${document}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/${document} VERBATIM)
  list(APPEND kudocard_gzipped ${PROJECT_BINARY_DIR}/docs/${document}.gz)
endforeach()
add_custom_target(kudocard_documents ALL DEPENDS ${kudocard_gzipped})

install(FILES ${PROJECT_BINARY_DIR}/docs/kudocard.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT kudocard)
install(FILES docs/example-class.csv DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kudocard
        COMPONENT kudocard)
# The window's package has a command of its own, which its desktop entry runs; the entry's
# name is the AppStream id.
install(PROGRAMS front/window/kudocard-window DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT kudocard-window)
install(FILES ${PROJECT_BINARY_DIR}/docs/kudocard-window.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kudocard-window)
install(FILES docs/invalid.kudocard.kudocard.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT kudocard-window)
install(FILES docs/invalid.kudocard.kudocard.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT kudocard-window)
# Every package has the copyright file and the changelog in its own documentation directory.
foreach(package kudocard kudocard-window kudocard-pages)
  install(FILES docs/copyright ${PROJECT_BINARY_DIR}/docs/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
endforeach()

# Three packages: the program with CUPS printing and serving, which a terminal needs and
# nothing more; the window and the page writers, each with the libraries only it needs,
# which the program suggests and recommends (apt installs recommended packages unless told
# not to).
set(CPACK_PACKAGE_NAME kudocard)
set(CPACK_PACKAGE_VENDOR "The KUDOCARD contributors")
# No person's address: the project's own, under the reserved top-level domain .invalid
# until it has a list of its own; reports go through the project's issue tracker.
set(CPACK_PACKAGE_CONTACT "The KUDOCARD contributors <kudocard-devel@kudocard.invalid>")
# Each package has a summary of its own, the first line of its description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kudocard kudocard-window kudocard-pages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The staged files are stripped as Debian strips them, their Depends worked out with
# dpkg-shlibdeps and the archive's time set, all in packaging_staging.cmake. CPack's own
# dependency scan is off: with it, CPack adds maintainer scripts that run ldconfig for any
# shared object under usr/lib, though the modules are no public library.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging_staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging_archives.cmake)
set(CPACK_KUDOCARD_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_KUDOCARD_STRIP ${CMAKE_STRIP})
# The modules depend on the program of their own version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_KUDOCARD-WINDOW_DEPENDS kudocard)
set(CPACK_COMPONENT_KUDOCARD-PAGES_DEPENDS kudocard)

# The synopsis, then the text below it, lines under 80 characters (and no semicolon: the
# pieces are joined as a CMake list).
set(CPACK_DEBIAN_KUDOCARD_PACKAGE_NAME kudocard)
set(CPACK_DEBIAN_KUDOCARD_PACKAGE_SUGGESTS kudocard-window)
set(CPACK_DEBIAN_KUDOCARD_PACKAGE_RECOMMENDS kudocard-pages)
set(CPACK_DEBIAN_KUDOCARD_DESCRIPTION
    "award certificates made and printed in a minute\n"
    "KUDOCARD makes an award certificate: type who receives it, who presents it\n"
    "and why, pick one of six border patterns, look at it and print it. Its\n"
    "screens have the look of an early PC colour display.\n"
    ".\n"
    "It runs in a terminal (ncurses), serves itself to browser tabs, and prints\n"
    "through CUPS or to a file or device. With --batch it prints a certificate\n"
    "for every row of a list. kudocard-window adds a window of its own,\n"
    "kudocard-pages the PDF and PNG files of the page.")

set(CPACK_DEBIAN_KUDOCARD-WINDOW_PACKAGE_NAME kudocard-window)
set(CPACK_DEBIAN_KUDOCARD-WINDOW_DESCRIPTION
    "award certificates made and printed in a minute - window\n"
    "KUDOCARD in a window of its own (SDL2, on X11 or Wayland), the picture\n"
    "scaled sharply as the PC's colour display showed it, with the command\n"
    "kudocard-window and a desktop entry that opens it.")

set(CPACK_DEBIAN_KUDOCARD-PAGES_PACKAGE_NAME kudocard-pages)
# The PDF pages are set in a font with every character of the PC character set.
set(CPACK_DEBIAN_KUDOCARD-PAGES_PACKAGE_DEPENDS "fonts-dejavu-core, icc-profiles-free")
set(CPACK_DEBIAN_KUDOCARD-PAGES_DESCRIPTION
    "award certificates made and printed in a minute - PDF and PNG pages\n"
    "KUDOCARD prints the certificate to a PDF laid out on the sheet as on paper,\n"
    "its font embedded and cut to the characters used (HarfBuzz), or to a PNG of\n"
    "the page as the window shows it (libpng).")
foreach(package KUDOCARD KUDOCARD-WINDOW KUDOCARD-PAGES)
  string(REPLACE ";" "" CPACK_DEBIAN_${package}_DESCRIPTION "${CPACK_DEBIAN_${package}_DESCRIPTION}")
endforeach()
set(CPACK_GENERATOR DEB)
include(CPack)
