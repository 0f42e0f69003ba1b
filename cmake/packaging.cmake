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
  # Each page goes with its program's package (neb.1 with neb, nebhost.1 with nebhost).
  string(REGEX REPLACE "\\.1$" "" program ${page})
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${neb_man_pages})

# share/doc/neb and share/doc/nebhost: the copyright file in Debian's machine-readable
# format, made from LICENSE, and changelog.gz from packaging/changelog, in each package.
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
foreach(program IN ITEMS neb nebhost)
  install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${program} COMPONENT ${program})
endforeach()

# nebhost as a service: its units, its system user (sysusers.d), its settings in
# /etc/default/nebhost and a logrotate snippet for --log. Where they go depends on
# the prefix of the install itself (make install's, or /usr in the package), so it is
# decided when installing: the package puts the units in /lib/systemd/system and the
# settings in /etc, a prefix such as /usr/local keeps everything under itself.
install(CODE "set(neb_service_sources \"${CMAKE_SOURCE_DIR}/packaging/systemd\")
set(neb_service_build \"${CMAKE_BINARY_DIR}/systemd\")
set(neb_bindir \"${CMAKE_INSTALL_BINDIR}\")" COMPONENT nebhost)
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(neb_etc /etc)
    set(neb_units /lib/systemd/system)
  else()
    set(neb_etc ${CMAKE_INSTALL_PREFIX}/etc)
    set(neb_units ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  endif()
  set(NEBHOST ${CMAKE_INSTALL_PREFIX}/${neb_bindir}/nebhost)
  set(NEBHOST_DEFAULTS ${neb_etc}/default/nebhost)
  foreach(unit nebhost.service nebhost@.service)
    configure_file(${neb_service_sources}/${unit}.in ${neb_service_build}/${unit} @ONLY)
  endforeach()
  file(INSTALL ${neb_service_build}/nebhost.service ${neb_service_build}/nebhost@.service
    DESTINATION ${neb_units} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL ${neb_service_sources}/nebhost.sysusers DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/sysusers.d
    RENAME nebhost.conf PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL ${neb_service_sources}/nebhost.default DESTINATION ${neb_etc}/default
    RENAME nebhost PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL ${neb_service_sources}/nebhost.logrotate DESTINATION ${neb_etc}/logrotate.d
    RENAME nebhost PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]] COMPONENT nebhost)

# A stripped install (cmake --install --strip, cpack) also drops the .comment section
# (compiler version strings), as Debian's dh_strip does.
foreach(program IN ITEMS neb nebhost)
  install(CODE "set(neb_objcopy \"${CMAKE_OBJCOPY}\")\nset(neb_program \"${CMAKE_INSTALL_BINDIR}/${program}\")"
    COMPONENT ${program})
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
      set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${neb_program}")
      if(EXISTS "${file}")
        execute_process(COMMAND "${neb_objcopy}" --remove-section=.comment "${file}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "objcopy --remove-section=.comment ${file} failed")
        endif()
      endif()
    endif()
  ]] COMPONENT ${program})
endforeach()

# cpack installs what the build has made; it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
# Two packages from the one tree: neb for the buyer, without the host's libraries
# (libpq, SQLite, cpp-httplib, libsystemd), and nebhost for the seller.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL neb nebhost)
set(CPACK_PACKAGE_NAME neb)
set(CPACK_PACKAGE_VENDOR "NEB Order Entry")
set(CPACK_PACKAGE_CONTACT "${NEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE neb)
set(CPACK_DEBIAN_NEB_PACKAGE_NAME neb)
set(CPACK_DEBIAN_NEBHOST_PACKAGE_NAME nebhost)
set(CPACK_COMPONENT_NEB_DESCRIPTION "book order entry over a Hayes modem
neb is a text-mode order entry program: the buyer fills in pop-up forms
on an 80x25 terminal and transmits the order over a Hayes-compatible modem
on a serial port (or a network port) to the seller's host, which answers
with an acknowledgement number.")
set(CPACK_COMPONENT_NEBHOST_DESCRIPTION "seller's host and Hayes modem emulator for neb
nebhost is the host that neb calls, together with a Hayes modem emulator:
it serves pseudo-terminals, serial devices and TCP or TLS ports (the
null-modem mode of PC emulators), records every order it receives in
SQLite or PostgreSQL, and shows them in a web inbox. It comes with systemd
units that run it as a service of its own user.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# nebhost's settings are the seller's (conffiles), and its user is made when it is installed.
configure_file(${CMAKE_SOURCE_DIR}/packaging/nebhost.conffiles ${CMAKE_BINARY_DIR}/deb/nebhost/conffiles COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/nebhost.postinst ${CMAKE_BINARY_DIR}/deb/nebhost/postinst COPYONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_NEBHOST_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/deb/nebhost/conffiles ${CMAKE_BINARY_DIR}/deb/nebhost/postinst)
set(CPACK_STRIP_FILES ON)
# neb loads libssl.so.3 itself, for tls:// ports only (src/platform/port/tls_library.h).
set(CPACK_DEBIAN_NEB_PACKAGE_RECOMMENDS "libssl3")
# Exact versions from the binaries when dpkg-shlibdeps is there, else the libraries by name.
find_program(NEB_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(NEB_DPKG_SHLIBDEPS)
if(NEB_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_NEB_PACKAGE_DEPENDS "libncursesw6, libtinfo6, libc6")
  set(CPACK_DEBIAN_NEBHOST_PACKAGE_DEPENDS
    "libsqlite3-0, libpq5, libssl3, libcpp-httplib0.11, libsystemd0, libc6, libstdc++6")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX package)  # under the package directory: build/ or cpack -B
include(CPack)
