# Builds that repeat: the same commit gives the same binaries and packages
# whichever directory it is built in, and whenever.
#
# KESTA_SOURCE_DATE_EPOCH is the one date the build may show (the changelog,
# the packages' file times): SOURCE_DATE_EPOCH from the environment when it is
# set, else the date of the commit checked out, else (a source tree without
# git) the time of the top CMakeLists.txt.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KESTA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE KESTA_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit moves the date: configure again when HEAD or its branch moves.
    execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE kesta_git_branch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                            --git-path HEAD --git-path ${kesta_git_branch}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE kesta_git_files
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" kesta_git_files "${kesta_git_files}")
    foreach(file IN LISTS kesta_git_files)
      if(EXISTS ${file} AND NOT IS_DIRECTORY ${file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
      endif()
    endforeach()
  endif()
  if(NOT KESTA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt KESTA_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT KESTA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "kesta: SOURCE_DATE_EPOCH '${KESTA_SOURCE_DATE_EPOCH}' is not a number of seconds")
endif()

# No build path reaches a binary: not in __FILE__, not in the debug
# information (whose bytes the linker's build ID hashes, so they would move
# the stripped binary too). The compiler tries the last map first, so a build
# tree inside the source tree still maps to build/.
if(NOT MSVC)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()
