# What is installed besides the programs (manual pages, copyright, changelog), the
# stripping of installed programs, and the Debian package made by cpack.
# The version everywhere is project(VERSION); packaging/changelog's newest entry names it.

# Manual pages: man/*.1 name "NEB Order Entry" as their source on the .TH line (so that
# `man -l man/neb.1` reads well); the build adds the version there, then compresses them
# with gzip -9n as Debian ships them.
set(neb_man_pages)
foreach(page neb.1 nebhost.1)
  set(page_source ${CMAKE_SOURCE_DIR}/man/${page})
  if(NOT EXISTS ${page_source})
    continue()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_source})
  file(READ ${page_source} text)
  string(REGEX REPLACE "(\\.TH [^\n]*\"NEB Order Entry)[^\"\n]*\"" "\\1 ${PROJECT_VERSION}\"" text "${text}")
  if(NOT text MATCHES "\\.TH [^\n]*\"NEB Order Entry ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "man/${page}: the .TH line must name \"NEB Order Entry\" as the source")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/man/${page}.new "${text}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/man/${page}.new ${CMAKE_BINARY_DIR}/man/${page} ONLY_IF_DIFFERENT)
  file(REMOVE ${CMAKE_BINARY_DIR}/man/${page}.new)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
    VERBATIM)
  list(APPEND neb_man_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${neb_man_pages})
install(FILES ${neb_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# share/doc/neb: the copyright file in Debian's machine-readable format, made from
# LICENSE, and changelog.gz from packaging/changelog.
set(neb_changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${neb_changelog} ${CMAKE_SOURCE_DIR}/LICENSE)
file(STRINGS ${neb_changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^neb \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog: the newest entry is not for version ${PROJECT_VERSION}: ${newest}")
endif()

file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "LICENSE: no MIT licence text found")
endif()
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " NEB_LICENSE_BODY " ${licence}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${neb_changelog} ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${neb_changelog}
  VERBATIM)
add_custom_target(doc_files ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped install (cmake --install --strip, cpack) also drops the .comment section
# (compiler version strings), as Debian's dh_strip does.
install(CODE "set(neb_objcopy \"${CMAKE_OBJCOPY}\")\nset(neb_bindir \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program IN ITEMS neb nebhost)
      set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${neb_bindir}/${program}")
      if(EXISTS "${file}")
        execute_process(COMMAND "${neb_objcopy}" --remove-section=.comment "${file}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "objcopy --remove-section=.comment ${file} failed")
        endif()
      endif()
    endforeach()
  endif()
]])

# cpack installs what the build has made; it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME neb)
set(CPACK_PACKAGE_VENDOR "NEB Order Entry")
set(CPACK_PACKAGE_CONTACT "${NEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "book order entry over a Hayes modem, with a modem emulator and seller host")
set(CPACK_PACKAGE_DESCRIPTION "neb is a text-mode order entry program: the buyer fills in pop-up forms
on an 80x25 terminal and transmits the order over a Hayes-compatible modem
on a serial port to the seller's host, which answers with an
acknowledgement number. nebhost is that host together with a Hayes modem
emulator: it serves a pseudo-terminal, a serial device or a TCP port (the
null-modem mode of PC emulators) and records every order it receives.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Exact versions from the binaries when dpkg-shlibdeps is there, else the libraries by name.
find_program(NEB_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(NEB_DPKG_SHLIBDEPS)
if(NEB_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncursesw6, libtinfo6, libsqlite3-0, libpq5, libssl3, libcpp-httplib0.11, libc6, libstdc++6")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX package)  # under the package directory: build/ or cpack -B
include(CPack)
