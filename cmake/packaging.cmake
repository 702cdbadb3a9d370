# Installing and packaging kesta as a command-line tool.
#
# cmake --install puts the programs (their own install rules: bin/kesta,
# bin/kesta-sim), the manual pages and the README and licence under the
# prefix. cpack makes a Debian package on Linux (where dpkg-deb is found;
# a tarball elsewhere) and a zip on Windows: kesta.exe, README.md, LICENSE.
include(GNUInstallDirs)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  set(kesta_man_pages kesta.1)
  if(TARGET kesta-sim)
    list(APPEND kesta_man_pages kesta-sim.1)
  endif()
  # The pages carry the project's version.
  foreach(page IN LISTS kesta_man_pages)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(KESTA_PACKAGE_MAINTAINER "kesta maintainers <kesta@example.org>" CACHE STRING
    "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME kesta)
set(CPACK_PACKAGE_VENDOR kesta)
set(CPACK_PACKAGE_CONTACT "${KESTA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test console for a small I/O module on a serial line")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "kesta opens the serial port it is given at 115200 baud 8N1, asks the I/O\n"
    "module for its ID and software version, writes three bit patterns to its\n"
    "digital ports B and C and reads each back, prints analogue channel 0 and\n"
    "lights the red LED, reporting every failure, pass after pass.\n"
    "kesta --list names the serial ports of the machine. kesta-sim plays the\n"
    "module on a pseudo-terminal, for trying kesta without the hardware.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/Testing/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kesta-${PROJECT_VERSION}-win64)
else()
  find_program(KESTA_DPKG_DEB dpkg-deb)
  if(KESTA_DPKG_DEB)
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The package's dependencies are read off the binaries where Debian's tool
# for it is installed (dpkg-dev, with file).
find_program(KESTA_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KESTA_FILE file)
if(KESTA_DPKG_SHLIBDEPS AND KESTA_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(KESTA_DPKG_DEB)
  message(STATUS "kesta: no dpkg-shlibdeps or file: the Debian package will name no dependencies")
endif()

include(CPack)
