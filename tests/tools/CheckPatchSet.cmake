# cmake -DMODULE=cmake/DunlinPatchSet.cmake -DWORK=dir -P CheckPatchSet.cmake
# The resolution of a program's patch set, on small description files made
# here: built-ins with the user's patches added, a user's patch with a
# built-in's name replacing it with a note naming both files, and the sets
# that cannot be made refused with their reason.
include(${MODULE})
file(REMOVE_RECURSE ${WORK})
foreach(file lib/wex.dnp lib/tone.dnp lib/echo.dnp my/tone.dnp my/bells.dnp other/tone.dnp
             my/Tone2.dnp my/9lives.dnp)
  file(WRITE ${WORK}/${file} "patch x\n")
endforeach()
set(builtins ${WORK}/lib/wex.dnp ${WORK}/lib/tone.dnp ${WORK}/lib/echo.dnp)
set(failures 0)

# check(LABEL USER files... EXPECT names... FILES files... NOTES n ERROR e)
function(check label)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ERROR" "USER;NAMES;FILES;NOTES")
  dunlin_resolve_patch_set(got BUILTIN ${builtins} USER ${arg_USER})
  foreach(field NAMES FILES NOTES ERROR)
    if(NOT "${got_${field}}" STREQUAL "${arg_${field}}")
      message(SEND_ERROR "${label}: ${field} is\n  '${got_${field}}'\nnot\n  '${arg_${field}}'")
    endif()
  endforeach()
endfunction()

check("built-ins alone"
  NAMES echo tone wex
  FILES ${WORK}/lib/echo.dnp ${WORK}/lib/tone.dnp ${WORK}/lib/wex.dnp)
check("a user's patch of a new name joins them"
  USER ${WORK}/my/bells.dnp
  NAMES bells echo tone wex
  FILES ${WORK}/my/bells.dnp ${WORK}/lib/echo.dnp ${WORK}/lib/tone.dnp ${WORK}/lib/wex.dnp)
check("a user's tone replaces the built-in, with a note naming both"
  USER ${WORK}/my/tone.dnp ${WORK}/my/bells.dnp
  NAMES bells echo tone wex
  FILES ${WORK}/my/bells.dnp ${WORK}/lib/echo.dnp ${WORK}/my/tone.dnp ${WORK}/lib/wex.dnp
  NOTES "TARN_PATCHES: ${WORK}/my/tone.dnp replaces the built-in patch 'tone' (${WORK}/lib/tone.dnp)")
check("a built-in named again is no replacement"
  USER ${WORK}/lib/tone.dnp
  NAMES echo tone wex
  FILES ${WORK}/lib/echo.dnp ${WORK}/lib/tone.dnp ${WORK}/lib/wex.dnp)
check("the same user file twice is one patch"
  USER ${WORK}/my/tone.dnp ${WORK}/my/tone.dnp
  NAMES echo tone wex
  FILES ${WORK}/lib/echo.dnp ${WORK}/my/tone.dnp ${WORK}/lib/wex.dnp
  NOTES "TARN_PATCHES: ${WORK}/my/tone.dnp replaces the built-in patch 'tone' (${WORK}/lib/tone.dnp)")
check("two user patches of one name"
  USER ${WORK}/my/tone.dnp ${WORK}/other/tone.dnp
  ERROR "TARN_PATCHES: two patches named 'tone': ${WORK}/my/tone.dnp and ${WORK}/other/tone.dnp")
check("a missing description"
  USER ${WORK}/my/gone.dnp
  ERROR "TARN_PATCHES: the description ${WORK}/my/gone.dnp does not exist")
check("a name with an upper-case letter"
  USER ${WORK}/my/Tone2.dnp
  ERROR "TARN_PATCHES: 'Tone2' (${WORK}/my/Tone2.dnp) is not a patch name: lower-case letters and digits, starting with a letter")
check("a name starting with a digit"
  USER ${WORK}/my/9lives.dnp
  ERROR "TARN_PATCHES: '9lives' (${WORK}/my/9lives.dnp) is not a patch name: lower-case letters and digits, starting with a letter")
file(REMOVE_RECURSE ${WORK})
