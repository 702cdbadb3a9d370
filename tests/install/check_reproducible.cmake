# The same commit packed twice gives the same .deb, byte for byte: two build
# trees in two temporary directories, configured, built and packed one after
# the other (so at two different times), with nothing shared but the source.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DWITH_ALSA=ON
#         -DCPACK=... -DMAINTAINER=... -DHOMEPAGE=... -P check_reproducible.cmake
#
# Then the binaries, stripped or not, hold neither tree's path, and the
# changelog is dated by the commit. WORK_DIR keeps the packages (a/out,
# b/out); the build trees are removed when the check passes.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("kesta-install: skipped: no dpkg-deb on this machine")
  return()
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
# The machine is shared: four jobs at most.
if(jobs GREATER 4)
  set(jobs 4)
endif()

set(temp $ENV{TMPDIR})
if(NOT temp)
  set(temp /tmp)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(packages)
set(builds)
set(temp_dirs)
foreach(tree a b)
  # Distinct names and depths, so that a path that leaks shows as a difference.
  string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz salt)
  set(temp_dir ${temp}/kesta-reproducible-${salt})
  if(tree STREQUAL "a")
    set(build ${temp_dir}/build)
  else()
    set(build ${temp_dir}/deeper/build-${tree})
  endif()
  list(APPEND temp_dirs ${temp_dir})
  string(TIMESTAMP started "%H:%M:%S")
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=${CXX}
      -DKESTA_BUILD_TESTS=OFF -DKESTA_WITH_ALSA=${WITH_ALSA}
      "-DKESTA_PACKAGE_MAINTAINER=${MAINTAINER}" -DKESTA_PACKAGE_HOMEPAGE=${HOMEPAGE})
  run(${CMAKE_COMMAND} --build ${build} -j ${jobs})
  run(${CPACK} --config ${build}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/${tree}/out)
  file(GLOB deb ${WORK_DIR}/${tree}/out/*.deb)
  file(SHA256 ${deb} sum)
  message(STATUS "kesta-install: built in ${build} from ${started}: ${deb}\n  sha256 ${sum}")
  list(APPEND packages ${deb})
  list(APPEND builds ${build})
  run(${DPKG_DEB} -x ${deb} ${WORK_DIR}/${tree}/unpacked)
  # The wall clock moves on between the two builds.
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
endforeach()

list(GET packages 0 deb_a)
list(GET packages 1 deb_b)
file(SHA256 ${deb_a} sum_a)
file(SHA256 ${deb_b} sum_b)
if(NOT sum_a STREQUAL sum_b)
  # Say where they part: the control fields, the listings, the files.
  set(differences)
  foreach(what -I -c)
    run(${DPKG_DEB} ${what} ${deb_a})
    set(text_a "${run_output}")
    run(${DPKG_DEB} ${what} ${deb_b})
    if(NOT text_a STREQUAL run_output)
      string(APPEND differences "dpkg-deb ${what}:\n${text_a}\nagainst\n${run_output}\n")
    endif()
  endforeach()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/a/unpacked
       ${WORK_DIR}/a/unpacked/*)
  foreach(file IN LISTS files)
    file(SHA256 ${WORK_DIR}/a/unpacked/${file} file_a)
    file(SHA256 ${WORK_DIR}/b/unpacked/${file} file_b)
    if(NOT file_a STREQUAL file_b)
      string(APPEND differences "${file} differs\n")
    endif()
  endforeach()
  fail("the two packages differ:\n  ${deb_a}\n  ${deb_b}\n${differences}")
endif()
message(STATUS "kesta-install: the two packages are the same bytes")

# No build or source path in a program, stripped (packaged) or not (built).
set(binaries)
foreach(tree a b)
  file(GLOB packaged ${WORK_DIR}/${tree}/unpacked/usr/bin/*)
  list(APPEND binaries ${packaged})
endforeach()
foreach(build IN LISTS builds)
  list(APPEND binaries ${build}/console/kesta ${build}/sim/kesta-sim)
endforeach()
foreach(binary IN LISTS binaries)
  if(NOT EXISTS ${binary})
    fail("${binary} was not built")
  endif()
  foreach(path ${SOURCE_DIR} ${temp_dirs})
    file(STRINGS ${binary} leaks LIMIT_COUNT 1 REGEX "${path}")
    if(leaks)
      fail("${binary} holds the path ${path}: ${leaks}")
    endif()
  endforeach()
endforeach()

# The dates inside are the commit's (when git can tell it and
# SOURCE_DATE_EPOCH does not say otherwise).
find_package(Git QUIET)
if(GIT_FOUND AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${GIT_EXECUTABLE} log -1
                          "--date=format-local:%a, %d %b %Y %H:%M:%S +0000" --format=%cd
                  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status
                  OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    find_program(GZIP gzip REQUIRED)
    run(${GZIP} -dc ${WORK_DIR}/a/unpacked/usr/share/doc/kesta/changelog.gz)
    contains("${run_output}" "  ${commit_date}\n" dated)
    if(NOT dated)
      fail("the changelog is not dated by the commit (${commit_date}):\n${run_output}")
    endif()
    message(STATUS "kesta-install: dated by the commit, ${commit_date}")
  endif()
endif()

# The maintainer and the home page given at configure time reach the package.
run(${DPKG_DEB} -f ${deb_a} Maintainer Homepage)
if(NOT run_output STREQUAL "Maintainer: ${MAINTAINER}\nHomepage: ${HOMEPAGE}\n")
  fail("the control fields do not name the maintainer and home page given:\n${run_output}")
endif()
file(READ ${WORK_DIR}/a/unpacked/usr/share/doc/kesta/copyright copyright)
contains("${copyright}" "\nUpstream-Contact: ${MAINTAINER}\nSource: ${HOMEPAGE}\n" named)
if(NOT named)
  fail("the copyright file does not name the maintainer and home page given:\n${copyright}")
endif()

file(REMOVE_RECURSE ${temp_dirs})
