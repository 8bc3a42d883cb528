# dunlin_add_patch(NAME DESCRIPTION): the static library dunlin_NAME, built
# from the context unit that tools/patchgen/dunlin_patchgen.py (the command
# line of the package tools/patchgen/dnpatch) generates out of the patch
# description DESCRIPTION at build time. A changed description, a file it
# includes (sought beside it, then in patches/lib) or any module of the
# generator regenerates the unit and rebuilds what uses it.
# The generator is Python 3, so it runs on the build machine in every build,
# the cross build included.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
get_filename_component(DUNLIN_PATCHGEN ${CMAKE_CURRENT_LIST_DIR}/../tools/patchgen/dunlin_patchgen.py
                       ABSOLUTE)
file(GLOB DUNLIN_PATCHGEN_MODULES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/../tools/patchgen/dnpatch/*.py)

function(dunlin_add_patch name description)
  get_filename_component(description ${description} ABSOLUTE)
  if(NOT EXISTS ${description})
    message(FATAL_ERROR "The patch description ${description} does not exist")
  endif()
  set(out ${CMAKE_BINARY_DIR}/patches/${name})
  set(unit ${out}/source/dunlin/DnContext_${name})
  set(headers ${unit}.h ${unit}Record.h)
  set(sources ${unit}.cpp ${unit}Graph.cpp)
  # The generator writes the files the description includes into the
  # depfile, so that a changed included file regenerates the unit too.
  add_custom_command(
    OUTPUT ${headers} ${sources}
    COMMAND Python3::Interpreter ${DUNLIN_PATCHGEN} --expect-name=${name}
            --library=${PROJECT_SOURCE_DIR}/patches/lib --depfile=${out}/${name}.d
            ${description} ${out}
    DEPENDS ${DUNLIN_PATCHGEN} ${DUNLIN_PATCHGEN_MODULES} ${description}
    DEPFILE ${out}/${name}.d
    COMMENT "Generating the patch ${name} from ${description}"
    VERBATIM)
  add_library(dunlin_${name} STATIC ${sources} ${headers})
  # The generated headers first: they are included as source/dunlin/...
  target_include_directories(dunlin_${name} BEFORE PUBLIC ${out})
  target_include_directories(dunlin_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(dunlin_${name} PUBLIC dunlin_signal dunlin_control dunlin_tablefile dunlin_core)
  set_target_properties(dunlin_${name} PROPERTIES DUNLIN_PATCH_DESCRIPTION ${description})
endfunction()
