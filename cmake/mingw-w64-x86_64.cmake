# Cross-build kesta.exe for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTA_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model where it is installed: GoogleTest needs std::mutex,
# which the win32 model of GCC 12 lacks, and kesta's database forwarder (a
# std::thread).
find_program(KESTA_MINGW_CXX NAMES ${KESTA_MINGW_PREFIX}-g++-posix
                                   ${KESTA_MINGW_PREFIX}-g++)
find_program(KESTA_MINGW_CC NAMES ${KESTA_MINGW_PREFIX}-gcc-posix
                                  ${KESTA_MINGW_PREFIX}-gcc)
if(NOT KESTA_MINGW_CXX OR NOT KESTA_MINGW_CC)
  message(FATAL_ERROR "kesta: ${KESTA_MINGW_PREFIX}-g++ not found"
                      " (apt-get install g++-mingw-w64-x86-64)")
endif()
set(CMAKE_C_COMPILER ${KESTA_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KESTA_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KESTA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A bare Windows has no MinGW runtime DLLs: every program, tests included,
# carries its C and C++ runtime inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
