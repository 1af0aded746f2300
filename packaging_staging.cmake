# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of each package before it packs
# them, as Debian's own tools would treat them: the binaries stripped, their Depends worked
# out, and one time for every member of the archives.

# The time of the commit the source is at, unless the caller gave one; a source tree
# without its history takes its changelog's latest entry, as Debian's own builds do.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_KUDOCARD_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_KUDOCARD_SOURCE_DIR}/docs/changelog
                            -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
message(STATUS "Packages dated $ENV{SOURCE_DATE_EPOCH} (SOURCE_DATE_EPOCH)")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(SORT files)
  set(elf_files)
  foreach(file IN LISTS files)
    file(READ ${root}/${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files ${file})
    endif()
  endforeach()
  # Stripped as dh_strip does: no symbols, no compiler notes; the build id (in its own
  # section, .note.gnu.build-id) stays, so that the debugging symbols of the very build can
  # be found for a crash.
  foreach(file IN LISTS elf_files)
    set(options --remove-section=.comment --remove-section=.note)
    if(file MATCHES "\\.so$")
      list(APPEND options --strip-unneeded)
    endif()
    execute_process(COMMAND ${CPACK_KUDOCARD_STRIP} ${options} ${root}/${file}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # The shared libraries the binaries need, as dpkg-shlibdeps names their packages.
  if(elf_files)
    # It wants a source package's debian/control, and a DEBIAN directory at the root of the
    # package's tree to tell where the tree starts (left out of the package).
    set(work ${CPACK_TEMPORARY_DIRECTORY}/${component}-shlibdeps)
    file(MAKE_DIRECTORY ${work}/debian ${root}/DEBIAN)
    file(WRITE ${work}/debian/control "Source: kudocard\n\nPackage: ${component}\nArchitecture: any\n")
    list(TRANSFORM elf_files PREPEND "-e${root}/")
    execute_process(COMMAND dpkg-shlibdeps -O ${elf_files} WORKING_DIRECTORY ${work}
                    OUTPUT_VARIABLE shlibdeps OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${work} ${root}/DEBIAN)
    string(REGEX REPLACE "^shlibs:Depends=" "" shlibdeps "${shlibdeps}")
    string(TOUPPER ${component} variable)
    set(variable CPACK_DEBIAN_${variable}_PACKAGE_DEPENDS)
    if(${variable})
      set(${variable} "${shlibdeps}, ${${variable}}")
    else()
      set(${variable} "${shlibdeps}")
    endif()
  endif()
endforeach()
