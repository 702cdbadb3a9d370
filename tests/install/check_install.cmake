# What an operator gets: `cmake --install` into a fresh prefix, or the package
# cpack makes, holds exactly the expected files, and they are right.
#
#   cmake -DMODE=install|deb|zip -DBUILD_DIR=... -DWORK_DIR=... -DCONFIG=...
#         -DEXPECTED=bin/kesta,share/man/man1/kesta.1.gz,... -DVERSION=1.0.0
#         -DSOURCE_DIR=... [-DCPACK=/usr/bin/cpack] [-DEMULATOR=wine-run.sh,PREFIX]
#         [-DMAINTAINER=...] [-DHOMEPAGE=...] [-DPACKAGE=GLOB] -P check_install.cmake
#
# Each mode gives a tree (the prefix, the unpacked .deb or .zip) and the same
# checks then run on it. A check that cannot run here (no dpkg-deb) prints
# "kesta-install: skipped" and the test is counted as skipped. The .deb stays
# in WORK_DIR for lintian. With PACKAGE, deb checks that package instead of
# one cpack makes from BUILD_DIR.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

foreach(var MODE BUILD_DIR WORK_DIR EXPECTED VERSION SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "kesta-install: ${var} not given")
  endif()
endforeach()
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
string(REPLACE "," ";" EMULATOR "${EMULATOR}")

# The two lists as sets: every file expected is there, and nothing else.
function(compare_files what found)
  list(SORT found)
  set(expected ${EXPECTED})
  list(SORT expected)
  set(missing ${expected})
  set(extra ${found})
  if(found)
    list(REMOVE_ITEM missing ${found})
  endif()
  list(REMOVE_ITEM extra ${expected})
  if(missing OR extra)
    string(REPLACE ";" "\n  " found_text "${found}")
    fail("${what}: missing [${missing}], unexpected [${extra}]; found:\n  ${found_text}")
  endif()
  list(LENGTH found count)
  message(STATUS "kesta-install: ${what} holds the ${count} files expected")
endfunction()

# A file compressed as gzip -9n writes it: no name, no time, best compression.
function(check_gzip_n path)
  file(READ ${path} header LIMIT 10 HEX)
  # magic 1f8b, deflate 08, flags 00, mtime 00000000, extra flags 02 (best)
  if(NOT header MATCHES "^1f8b08000000000002")
    fail("${path}: not compressed as gzip -9n does (header ${header})")
  endif()
endfunction()

# A document's text: a .gz one checked as above and uncompressed, any other
# read as it is.
function(read_doc path out_var)
  if(path MATCHES "\\.gz$")
    check_gzip_n(${path})
    find_program(GZIP gzip REQUIRED)
    run(${GZIP} -dc ${path})
    set(${out_var} "${run_output}" PARENT_SCOPE)
  else()
    file(READ ${path} text)
    set(${out_var} "${text}" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(install_config)
set(cpack_config)
if(CONFIG)
  set(install_config --config ${CONFIG})
  set(cpack_config -C ${CONFIG})
endif()

set(tree ${WORK_DIR}/tree)
if(MODE STREQUAL "install")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${tree} ${install_config})
  set(what "cmake --install")
elseif(MODE STREQUAL "deb" OR MODE STREQUAL "zip")
  if(MODE STREQUAL "deb")
    find_program(DPKG_DEB dpkg-deb)
    if(NOT DPKG_DEB)
      message("kesta-install: skipped: no dpkg-deb on this machine")
      return()
    endif()
    if(PACKAGE)
      # A package made elsewhere (the reproducible builds, which name one).
      file(GLOB package ${PACKAGE})
      set(what "the Debian package ${package}")
    elseif(NOT MAINTAINER)
      # No package with a made-up maintainer: cpack refuses, and says why.
      execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB
                              -B ${WORK_DIR} ${cpack_config}
                      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
      file(GLOB made ${WORK_DIR}/*.deb)
      if(status EQUAL 0 OR made OR NOT "${out}${err}" MATCHES "no package maintainer set")
        fail("cpack made a package without a maintainer (${status}, [${made}]):\n${out}${err}")
      endif()
      message("kesta-install: skipped: this build tree names no package maintainer "
              "(-DKESTA_PACKAGE_MAINTAINER), and cpack refused as it should")
      return()
    else()
      set(what "the Debian package")
    endif()
  else()
    set(what "the Windows zip")
  endif()
  if(NOT PACKAGE)
    string(TOUPPER ${MODE} generator)
    run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G ${generator} -B ${WORK_DIR}
        ${cpack_config})
    file(GLOB package ${WORK_DIR}/*.${MODE})
  endif()
  list(LENGTH package count)
  if(NOT count EQUAL 1)
    fail("not one .${MODE} file but ${count}: [${package}]")
  endif()
  file(MAKE_DIRECTORY ${tree})
  if(MODE STREQUAL "deb")
    run(${DPKG_DEB} -x ${package} ${tree})
  else()
    run(${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${package})
  endif()
else()
  fail("MODE ${MODE}: expected install, deb or zip")
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
compare_files("${what}" "${found}")

# The licence and the record's schema are the source's own. The README is
# the user's part of the source's: how to run kesta, its records, the ports,
# what to do when one will not open; not the developers' part, which names
# the scripts and the source tree that are not installed.
foreach(file IN LISTS found)
  get_filename_component(name ${file} NAME)
  set(source_file)
  if(name STREQUAL "LICENSE")
    set(source_file ${SOURCE_DIR}/${name})
  elseif(name STREQUAL "kesta-pass.schema.json")
    set(source_file ${SOURCE_DIR}/record/${name})
  endif()
  if(source_file)
    file(SHA256 ${tree}/${file} shipped)
    file(SHA256 ${source_file} source)
    if(NOT shipped STREQUAL source)
      fail("${file} differs from the source's ${name}")
    endif()
  elseif(name STREQUAL "README.md")
    file(READ ${tree}/${file} text)
    foreach(heading "# kesta" "## A bench without a module" "## Running it on a module"
                    "## Finding the port" "## Pass records" "## When the port will not open"
                    "## What kesta does not do")
      contains("\n${text}" "\n${heading}\n" has)
      if(NOT has)
        fail("${file}: no '${heading}' section")
      endif()
    endforeach()
    foreach(heading "## Quick start" "## Tests and checks" "## Layout")
      contains("\n${text}" "\n${heading}\n" has)
      if(has)
        fail("${file}: the developers' '${heading}' is installed too")
      endif()
    endforeach()
    if(text MATCHES "scripts/" OR text MATCHES "<!--")
      string(REGEX MATCH "[^\n]*(scripts/|<!--)[^\n]*" line "${text}")
      fail("${file}: names what is not installed: ${line}")
    endif()
    message(STATUS "kesta-install: ${file} is the user's README")
  elseif(file MATCHES "(^|/)licences/([^/]+)\\.txt$")
    # A library compiled into kesta: its Debian copyright file, naming it and
    # holding the licence text it asks to be carried.
    set(library ${CMAKE_MATCH_2})
    file(READ ${tree}/${file} text)
    set(licence_words "Permission is hereby granted, free of charge")
    contains("${text}" "\nUpstream-Name: ${library}\n" names)
    contains("${text}" "${licence_words}" carries)
    if(NOT names OR NOT carries)
      fail("${file}: not ${library}'s copyright file with its licence")
    endif()
    message(STATUS "kesta-install: ${file} carries ${library}'s licence")
  endif()
endforeach()

# The manual pages carry the version, not the placeholder.
set(pages ${found})
list(FILTER pages INCLUDE REGEX "/man1/[^/]+\\.1(\\.gz)?$")
foreach(page IN LISTS pages)
  read_doc(${tree}/${page} text)
  if(text MATCHES "@[A-Z_]+@" OR NOT text MATCHES "\"kesta ${VERSION}\"")
    fail("${page}: no \"kesta ${VERSION}\" in its title line")
  endif()
endforeach()

# The changelog's first entry is this version's, signed by the maintainer.
set(changelogs ${found})
list(FILTER changelogs INCLUDE REGEX "/changelog(\\.gz)?$")
foreach(changelog IN LISTS changelogs)
  read_doc(${tree}/${changelog} text)
  # heading, blank, items (indented lines and blanks), trailer
  if(NOT text MATCHES "^kesta \\(${VERSION}\\) [^\n]*\n\n  \\* [^\n]+\n(  [^\n]*\n|\n)* -- ([^\n]+)  [A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] [0-9]+ [0-9:]+ \\+0000\n")
    fail("${changelog}: not a changelog whose first entry is kesta ${VERSION}:\n${text}")
  endif()
  if(MAINTAINER AND NOT CMAKE_MATCH_2 STREQUAL "${MAINTAINER}")
    fail("${changelog}: signed by '${CMAKE_MATCH_2}', not '${MAINTAINER}'")
  endif()
  if(NOT MAINTAINER AND NOT CMAKE_MATCH_2 STREQUAL "(no package maintainer set)")
    fail("${changelog}: no maintainer was set, yet it is signed by '${CMAKE_MATCH_2}'")
  endif()
endforeach()

# The copyright file names the holders and carries the whole licence.
set(copyrights ${found})
list(FILTER copyrights INCLUDE REGEX "/copyright$")
foreach(copyright IN LISTS copyrights)
  file(READ ${tree}/${copyright} text)
  file(STRINGS ${SOURCE_DIR}/LICENSE licence_lines)
  list(FILTER licence_lines EXCLUDE REGEX "^(MIT License|Copyright .*)?$")
  set(missing)
  foreach(line IN LISTS licence_lines)
    string(FIND "${text}" "\n ${line}\n" at)
    if(at LESS 0)
      list(APPEND missing "${line}")
    endif()
  endforeach()
  if(NOT text MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n" OR
     NOT text MATCHES "\nFiles: \\*\nCopyright: 2026 The kesta developers\nLicense: Expat\n" OR
     NOT text MATCHES "\n\nLicense: Expat\n Permission is hereby granted" OR missing)
    fail("${copyright}: not the licence in the copyright format; lines missing: [${missing}]\n${text}")
  endif()
  check_field(${copyright} "${text}" Upstream-Contact "${MAINTAINER}")
  check_field(${copyright} "${text}" Source "${HOMEPAGE}")
endforeach()

# The program runs from its new place and says the version the package has.
set(programs ${found})
list(FILTER programs INCLUDE REGEX "(^|/)bin/kesta(\\.exe)?$")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${EMULATOR} ${tree}/${program} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(EMULATOR AND status EQUAL 77)
    message(STATUS "kesta-install: ${program} --version not run: ${out}")
    continue()
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  check_version_text("${program} --version" "${status}" "${out}" ${VERSION})
  message(STATUS "kesta-install: ${program} --version says kesta ${VERSION}")
endforeach()

if(NOT MODE STREQUAL "deb")
  return()
endif()

# Every file and folder belongs to root.
run(${DPKG_DEB} -c ${package})
message(STATUS "kesta-install: dpkg-deb -c ${package}\n${run_output}")
string(REGEX MATCHALL "\n[^\n]+" entries "\n${run_output}")
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^\n[-dl][rwx-]+ root/root ")
    fail("not root's: ${entry}")
  endif()
endforeach()

run(${DPKG_DEB} -f ${package} Package Version Maintainer Section Priority Homepage Depends
    Description)
message(STATUS "kesta-install: control fields\n${run_output}")
if(NOT run_output MATCHES "Package: kesta\n" OR
   NOT run_output MATCHES "Version: ${VERSION}\n" OR
   NOT run_output MATCHES "Maintainer: [^\n]+ <[^\n]+@[^\n]+>\n" OR
   NOT run_output MATCHES "Section: electronics\n" OR
   NOT run_output MATCHES "Priority: optional\n" OR
   # a synopsis, then a paragraph of at least two lines
   NOT run_output MATCHES "Description: [^\n]+\n [^\n]+\n [^\n]+\n")
  fail("control fields wrong:\n${run_output}")
endif()
check_field("control fields" "${run_output}" Maintainer "${MAINTAINER}")
check_field("control fields" "${run_output}" Homepage "${HOMEPAGE}")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_PROGRAM file)
if(DPKG_SHLIBDEPS AND FILE_PROGRAM AND NOT run_output MATCHES "Depends: [^\n]*libc6")
  fail("dpkg-shlibdeps is here, yet the package depends on no libc6:\n${run_output}")
endif()
