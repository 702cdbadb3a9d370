# lintian finds nothing to say against the Debian packages: no error, no
# warning (the informational tags are shown, not counted).
#
#   cmake -DPACKAGES=GLOB,GLOB... -P check_lintian.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("kesta-install: skipped: no lintian on this machine (apt-get install lintian)")
  return()
endif()
string(REPLACE "," ";" PACKAGES "${PACKAGES}")
file(GLOB debs ${PACKAGES})
if(NOT debs)
  fail("no package to check in [${PACKAGES}]")
endif()
foreach(deb IN LISTS debs)
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-info --show-overrides
                          ${deb}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "kesta-install: lintian ${deb} (${status}):\n${out}")
  if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
    fail("lintian finds fault with ${deb} (${status}):\n${out}${err}")
  endif()
endforeach()
