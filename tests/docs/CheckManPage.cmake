# cmake -DPAGE=page.1 -DPROGRAM=path [-DLAUNCHER=a|b] [-DSIM_SETTINGS=SimCape.cpp]
#   -P CheckManPage.cmake
# Fails when groff warns about the page, when its title line does not name
# the version PROGRAM --version prints, when one of its sections is
# missing, when an option of PROGRAM --help is not in it, or (with
# SIM_SETTINGS) when a TARN_SIM_* variable the simulated cape reads is not.
function(fail message)
  message(FATAL_ERROR "${PAGE}: ${message}")
endfunction()

find_program(GROFF groff)
if(NOT GROFF)
  fail("groff not found (scripts/install-deps.sh installs groff-base)")
endif()

execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  fail("groff -man -ww: status ${rc}\n${warnings}")
endif()

# The page as plain text, unhyphenated and on long lines, so that every name
# stands whole.
execute_process(COMMAND ${GROFF} -man -Tascii -rHY=0 -rLL=300n -P-c -P-b -P-u ${PAGE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("groff -Tascii: status ${rc}\n${err}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES
                "SEE ALSO")
  if(NOT text MATCHES "\n${section}\n")
    fail("no ${section} section")
  endif()
endforeach()

set(command ${PROGRAM})
if(LAUNCHER)
  string(REPLACE "|" ";" command "${LAUNCHER}|${PROGRAM}")
endif()
execute_process(COMMAND ${command} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("${PROGRAM} --help: status ${rc}\n${err}")
endif()
# The page's footer names the project's version, as the program's --version does.
execute_process(COMMAND ${command} --version RESULT_VARIABLE rc OUTPUT_VARIABLE version
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT version MATCHES " ([0-9]+[.][0-9.]+)\n$")
  fail("${PROGRAM} --version: status ${rc}\n${version}${err}")
endif()
set(version ${CMAKE_MATCH_1})
file(STRINGS ${PAGE} title REGEX "^[.]TH " LIMIT_COUNT 1)
string(REPLACE "." "[.]" version_pattern "${version}")
if(NOT title MATCHES "^[.]TH [^ ]+ 1 [0-9-]+ \"tarn ${version_pattern}\" ")
  fail("the title line '${title}' does not name version ${version} of --version")
endif()

# Option names at the start of a help line, each with its letter if any.
string(REGEX MATCHALL "\n[ ]+--[a-z0-9][a-z0-9-]*( \\[-[A-Za-z0-9]\\])?" options "\n${help}")
list(LENGTH options count)
if(count LESS 2)
  fail("${PROGRAM} --help lists no options:\n${help}")
endif()
foreach(entry ${options})
  string(REGEX MATCH "--[a-z0-9-]+" long "${entry}")
  if(NOT text MATCHES "[^a-z0-9-]${long}[^a-z0-9-]")
    fail("option ${long} is not described")
  endif()
  if(entry MATCHES "\\[(-[A-Za-z0-9])\\]")
    set(short "${CMAKE_MATCH_1}")
    if(NOT text MATCHES "\n +${short}, ${long}")
      fail("option ${long} is not described as ${short}, ${long}")
    endif()
  endif()
endforeach()

if(SIM_SETTINGS)
  file(READ ${SIM_SETTINGS} source)
  if(NOT source MATCHES "kNames\\[\\] = {([^}]*)}")
    fail("no list of settings in ${SIM_SETTINGS}")
  endif()
  string(REGEX MATCHALL "\"[A-Z_]+\"" names "${CMAKE_MATCH_1}")
  foreach(name ${names} "\"RT_SCHED\"")
    string(REPLACE "\"" "" name "${name}")
    set(variable TARN_SIM_${name})
    if(name STREQUAL "RT_SCHED")
      set(variable TARN_RT_SCHED)
    endif()
    if(NOT text MATCHES "\n +${variable}\n")
      fail("environment variable ${variable} is not described")
    endif()
  endforeach()
endif()
