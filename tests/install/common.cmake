# Helpers of the install and package checks (cmake -P scripts).

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "kesta-install: ${text}")
endfunction()

# Runs a command that must succeed; its output (both streams) in run_output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    fail("${command} failed (${status}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# kesta --version answers the GNU way: name and version alone on the first
# line, then the copyright and the licence; exit 0.
function(check_version_text what status out version)
  string(CONCAT expected
         "kesta ${version}\n"
         "Copyright (C) 2026 The kesta developers\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n")
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    fail("${what} gave ${status} and said:\n${out}\nexpected:\n${expected}")
  endif()
endfunction()

# Whether text holds needle, taken literally.
function(contains text needle out_var)
  string(FIND "${text}" "${needle}" at)
  if(at LESS 0)
    set(${out_var} FALSE PARENT_SCOPE)
  else()
    set(${out_var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# A field of a Debian control or copyright text: "FIELD: VALUE" when a value
# was given, no such field at all when none was.
function(check_field what text field value)
  contains("\n${text}" "\n${field}: ${value}\n" has)
  if(NOT "${value}" STREQUAL "" AND NOT has)
    fail("${what}: no '${field}: ${value}':\n${text}")
  endif()
  contains("\n${text}" "\n${field}:" has_field)
  if("${value}" STREQUAL "" AND has_field)
    fail("${what}: a ${field} field, though none was set:\n${text}")
  endif()
endfunction()
