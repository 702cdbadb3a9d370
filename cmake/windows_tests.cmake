# Tests of the Windows build, cross-compiled here and run under Wine.
#
# No GoogleTest package exists for the target, so it is built from the
# sources Debian ships (libgtest-dev puts them in /usr/src/googletest).
# Every test program then runs through tests/wine/wine-run.sh, which uses a
# Wine prefix of this build tree's own and skips (code 77) without Wine.

set(KESTA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the cross-compiled tests")
if(NOT EXISTS ${KESTA_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "kesta: no GoogleTest sources in ${KESTA_GTEST_SOURCE_DIR}"
                      " (install libgtest-dev or set KESTA_GTEST_SOURCE_DIR)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${KESTA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)

set(KESTA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/tests/wine/wine-run.sh ${KESTA_WINE_PREFIX})

# One CTest test per program: each Wine start costs about a second, too much
# to pay once per test case as gtest_discover_tests would.
function(kesta_add_wine_gtest target)
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no)
  set_tests_properties(${target} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
