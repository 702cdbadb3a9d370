# Installing and packaging kesta as a command-line tool.
#
# cmake --install puts the programs (their own install rules: bin/kesta,
# bin/kesta-sim), the manual pages, the README, changelog and copyright and
# the bash completions and the pass record's JSON Schema under the prefix. cpack makes a Debian package on
# Linux (where dpkg-deb is found; a tarball elsewhere), the same bytes from
# the same commit wherever and whenever it is built, and a zip on Windows:
# kesta.exe, README.md, LICENSE and the schema beside kesta.exe, and the
# licences of the libraries compiled into it under licences/.
include(GNUInstallDirs)

# The pass record's JSON Schema, for checking records with any validator:
# share/kesta/ on POSIX, beside kesta.exe on Windows.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/record/kesta-pass.schema.json DESTINATION bin)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/record/kesta-pass.schema.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kesta)
endif()
# The database's schema files (kesta --db-init runs its own copy), beside
# the record's schema.
set(kesta_sql_files ${PROJECT_SOURCE_DIR}/db/kesta-postgresql.sql
                    ${PROJECT_SOURCE_DIR}/db/kesta-sqlite.sql)
if(WIN32)
  install(FILES ${kesta_sql_files} DESTINATION bin)
else()
  install(FILES ${kesta_sql_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/kesta)
endif()

set(KESTA_PACKAGE_MAINTAINER "" CACHE STRING
    "Maintainer named in the packages, the changelog and the copyright file: Name <address>")
# No made-up address stands in: a Debian package names the one who built it,
# or none is made (kesta-cpack.cmake below refuses). Build trees configured
# before kept an old placeholder in their cache; it goes.
if(KESTA_PACKAGE_MAINTAINER STREQUAL "kesta maintainers <kesta@example.org>")
  set_property(CACHE KESTA_PACKAGE_MAINTAINER PROPERTY VALUE "")
endif()
if(KESTA_PACKAGE_MAINTAINER STREQUAL "")
  if(NOT WIN32)
    message(WARNING "kesta: no package maintainer set: cpack makes no Debian package from "
                    "this tree until one is named, e.g. "
                    "-DKESTA_PACKAGE_MAINTAINER=\"Ada Operator <ada@example.com>\"")
  endif()
  set(KESTA_CHANGELOG_SIGNATURE "(no package maintainer set)")
  set(KESTA_COPYRIGHT_CONTACT "")
else()
  set(KESTA_CHANGELOG_SIGNATURE "${KESTA_PACKAGE_MAINTAINER}")
  set(KESTA_COPYRIGHT_CONTACT "Upstream-Contact: ${KESTA_PACKAGE_MAINTAINER}\n")
endif()
set(KESTA_PACKAGE_HOMEPAGE "" CACHE STRING
    "Home page named in the Debian package and its copyright file (none when empty)")

# The README that is installed and packaged is the user's: README.md less the
# developers' parts, each from a line "<!-- developers -->" to a line
# "<!-- /developers -->" (building, testing, the layout: the scripts and the
# source tree they name are not installed).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md kesta_readme_rest)
set(kesta_user_readme "")
set(kesta_developers_begin "<!-- developers -->\n")
set(kesta_developers_end "<!-- /developers -->\n")
string(LENGTH "${kesta_developers_end}" kesta_developers_end_length)
while(TRUE)
  string(FIND "${kesta_readme_rest}" "${kesta_developers_begin}" kesta_at)
  if(kesta_at LESS 0)
    break()
  endif()
  string(SUBSTRING "${kesta_readme_rest}" 0 ${kesta_at} kesta_kept)
  string(APPEND kesta_user_readme "${kesta_kept}")
  string(SUBSTRING "${kesta_readme_rest}" ${kesta_at} -1 kesta_readme_rest)
  string(FIND "${kesta_readme_rest}" "${kesta_developers_end}" kesta_at)
  if(kesta_at LESS 0)
    message(FATAL_ERROR "kesta: README.md: a '<!-- developers -->' line without its "
                        "'<!-- /developers -->'")
  endif()
  math(EXPR kesta_at "${kesta_at} + ${kesta_developers_end_length}")
  string(SUBSTRING "${kesta_readme_rest}" ${kesta_at} -1 kesta_readme_rest)
endwhile()
string(APPEND kesta_user_readme "${kesta_readme_rest}")
if(kesta_user_readme MATCHES "<!-- /?developers -->")
  message(FATAL_ERROR "kesta: README.md: a '<!-- /developers -->' line without its opening one")
endif()
set(kesta_user_readme_file ${PROJECT_BINARY_DIR}/doc/README.md)
# Written only when it changes, and as it is (no @VARIABLE@ replaced).
set(kesta_user_readme_before "")
if(EXISTS ${kesta_user_readme_file})
  file(READ ${kesta_user_readme_file} kesta_user_readme_before)
endif()
if(NOT kesta_user_readme_before STREQUAL kesta_user_readme)
  file(WRITE ${kesta_user_readme_file} "${kesta_user_readme}")
endif()

if(WIN32)
  install(FILES ${kesta_user_readme_file} ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  # The header-only libraries compiled into kesta.exe, whose licences ask to
  # be carried with it:
  # the copyright file of the Debian package each came from, as
  # licences/NAME.txt. The Debian package's own copyright file names them.
  foreach(kesta_library nlohmann-json:nlohmann-json3-dev rapidxml:librapidxml-dev)
    string(REPLACE ":" ";" kesta_library "${kesta_library}")
    list(GET kesta_library 0 kesta_library_name)
    list(GET kesta_library 1 kesta_library_package)
    set(kesta_library_copyright /usr/share/doc/${kesta_library_package}/copyright)
    if(EXISTS ${kesta_library_copyright})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kesta_library_copyright})
      install(FILES ${kesta_library_copyright} DESTINATION licences
              RENAME ${kesta_library_name}.txt)
    else()
      message(WARNING "kesta: ${kesta_library_copyright} not found: the zip will not carry "
                      "${kesta_library_name}'s licence (apt-get install ${kesta_library_package})")
    endif()
  endforeach()
else()
  # Debian's layout wherever kesta is installed: manual pages and the
  # changelog compressed with gzip -9n (no name, no time: the same bytes at
  # every build), and the licence inside a machine-readable copyright file.
  find_program(KESTA_GZIP gzip)
  set(kesta_doc_dir ${PROJECT_BINARY_DIR}/doc)
  set(kesta_compressed)
  function(kesta_compressed_file source destination)
    if(KESTA_GZIP)
      add_custom_command(OUTPUT ${source}.gz
                         COMMAND ${KESTA_GZIP} -9nkf ${source}
                         DEPENDS ${source} VERBATIM)
      install(FILES ${source}.gz DESTINATION ${destination})
      set(kesta_compressed ${kesta_compressed} ${source}.gz PARENT_SCOPE)
    else()
      install(FILES ${source} DESTINATION ${destination})
    endif()
  endfunction()

  set(kesta_man_pages kesta.1)
  if(TARGET kesta-sim)
    list(APPEND kesta_man_pages kesta-sim.1)
  endif()
  # The built pages carry the project's version in their footer; the source
  # pages name none, so they read cleanly with man -l too.
  foreach(page IN LISTS kesta_man_pages)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/${page})
    file(READ ${PROJECT_SOURCE_DIR}/man/${page} kesta_page_text)
    string(REGEX REPLACE "^(\\.TH [^\n]* \"kesta)\"" "\\1 ${PROJECT_VERSION}\""
           kesta_page_text "${kesta_page_text}")
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/man/${page} CONTENT "${kesta_page_text}" @ONLY)
    kesta_compressed_file(${PROJECT_BINARY_DIR}/man/${page} ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()

  # The changelog's first entry is this version's; its trailer names the
  # maintainer and the source's date. A new version adds an entry above it
  # and writes the old entry's trailer out.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.in kesta_changelog_top LIMIT_COUNT 1)
  if(NOT kesta_changelog_top MATCHES "^kesta \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "kesta: packaging/changelog.in begins '${kesta_changelog_top}': "
                        "add an entry for ${PROJECT_VERSION} above it")
  endif()
  set(kesta_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${KESTA_SOURCE_DATE_EPOCH})
  string(TIMESTAMP KESTA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${kesta_saved_epoch}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${kesta_doc_dir}/changelog @ONLY)
  kesta_compressed_file(${kesta_doc_dir}/changelog ${CMAKE_INSTALL_DOCDIR})

  # copyright: the holders and the licence text read from LICENSE, indented
  # as the format wants (a blank line becomes " .").
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE kesta_licence)
  if(NOT kesta_licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
    message(FATAL_ERROR "kesta: LICENSE has no 'Copyright (c) ...' line before the MIT text")
  endif()
  set(KESTA_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" kesta_licence "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " KESTA_COPYRIGHT_LICENSE " ${kesta_licence}")
  set(KESTA_COPYRIGHT_SOURCE "")
  if(KESTA_PACKAGE_HOMEPAGE)
    set(KESTA_COPYRIGHT_SOURCE "Source: ${KESTA_PACKAGE_HOMEPAGE}\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${kesta_doc_dir}/copyright @ONLY)
  install(FILES ${kesta_user_readme_file} ${kesta_doc_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Completion for bash, where bash-completion looks for it: under each
  # folder of XDG_DATA_DIRS, /usr/local/share and /usr/share by default.
  set(kesta_completions kesta)
  if(TARGET kesta-sim)
    list(APPEND kesta_completions kesta-sim)
  endif()
  list(TRANSFORM kesta_completions PREPEND ${PROJECT_SOURCE_DIR}/completion/)
  install(FILES ${kesta_completions}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

  add_custom_target(kesta_compressed_docs ALL DEPENDS ${kesta_compressed})
endif()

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
set(CPACK_RESOURCE_FILE_README ${kesta_user_readme_file})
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
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(KESTA_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KESTA_PACKAGE_HOMEPAGE}")
endif()
# The database's drivers are the station's choice: kesta needs unixODBC
# (libodbc2, read off the binary) and names the two it is tested with.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql, libsqliteodbc")
# The package's dependencies are read off the binaries where Debian's tool
# for it is installed (dpkg-dev, with file).
find_program(KESTA_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KESTA_FILE file)
if(KESTA_DPKG_SHLIBDEPS AND KESTA_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(KESTA_DPKG_DEB)
  message(STATUS "kesta: no dpkg-shlibdeps or file: the Debian package will name no dependencies")
endif()

# cpack dates every archive member, the archives themselves included, by
# SOURCE_DATE_EPOCH: the source's date, whoever runs cpack.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/kesta-cpack.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "set(ENV{SOURCE_DATE_EPOCH} ${KESTA_SOURCE_DATE_EPOCH})\n")
# The Debian package must name its maintainer; a zip or tarball names none.
if(KESTA_PACKAGE_MAINTAINER STREQUAL "")
  file(APPEND ${CPACK_PROJECT_CONFIG_FILE}
       "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
       "  message(FATAL_ERROR \"kesta: no package maintainer set: configure with "
       "-DKESTA_PACKAGE_MAINTAINER=\\\"Name <address>\\\" first\")\n"
       "endif()\n")
endif()

include(CPack)
