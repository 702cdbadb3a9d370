# kesta_header_only(TARGET DIR HEADER PACKAGE)
#
# An INTERFACE target for a header-only library of the host's (nlohmann-json,
# rapidxml), usable by the native and the MinGW build alike. The cross
# build must not see the host's whole /usr/include, so the build tree gets a
# directory holding only DIR/, linked to wherever DIR/HEADER was found.
# PACKAGE names the Debian package to install when it is missing.
function(kesta_header_only target dir header package)
  string(MAKE_C_IDENTIFIER "KESTA_${dir}_DIR" found_var)
  string(TOUPPER ${found_var} found_var)
  find_path(${found_var} ${dir}/${header}
    PATHS /usr/include /usr/local/include
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${found_var})
    message(FATAL_ERROR "kesta: ${dir}/${header} not found (apt-get install ${package})")
  endif()
  set(include_dir ${CMAKE_BINARY_DIR}/${dir}-include)
  file(MAKE_DIRECTORY ${include_dir})
  if(NOT EXISTS ${include_dir}/${dir})
    file(CREATE_LINK ${${found_var}}/${dir} ${include_dir}/${dir} SYMBOLIC COPY_ON_ERROR)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${include_dir})
endfunction()
