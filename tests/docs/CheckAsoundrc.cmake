# cmake -DREADME=README.md -DTARN=path -DWORK=dir -P CheckAsoundrc.cmake
# Takes the README's example ~/.asoundrc (the indented block that starts
# with "pcm.!default {"), points its file at WORK, and runs tarn in lockstep
# for half a second with HOME=WORK and both an ALSA and a WAV sink; the
# device's file must then hold exactly the WAV file's samples.
function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

file(STRINGS ${README} lines)
set(example "")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^    pcm\\.!default {$")
    set(inside TRUE)
  endif()
  if(inside)
    string(REGEX REPLACE "^    " "" line "${line}")
    string(APPEND example "${line}\n")
    if(line STREQUAL "}")
      break()
    endif()
  endif()
endforeach()
if(NOT example MATCHES "file \"/tmp/alsa-default.raw\"")
  fail("${README}: no example ~/.asoundrc writing /tmp/alsa-default.raw")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "/tmp/alsa-default.raw" "${WORK}/alsa-default.raw" example "${example}")
file(WRITE ${WORK}/.asoundrc "${example}")
get_filename_component(bindir ${TARN} DIRECTORY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=ALSA_CONFIG_PATH HOME=${WORK}
    TARN_SIM_CLOCK=lockstep TARN_SIM_STOP_AFTER=0.5
    TARN_SIM_AUDIO_OUT=alsa,wav:${WORK}/out.wav ${TARN}
  WORKING_DIRECTORY ${bindir}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("tarn with the README's ~/.asoundrc: status ${rc}\n${out}${err}")
endif()
if(NOT EXISTS ${WORK}/alsa-default.raw)
  fail("the example's device wrote no file\n${err}")
endif()
file(SIZE ${WORK}/alsa-default.raw raw_size)
file(SIZE ${WORK}/out.wav wav_size)
math(EXPR data_size "${wav_size} - 44")
# Half a second of 16-bit stereo at 44100 Hz, in whole halves.
if(raw_size LESS 88200 OR NOT raw_size EQUAL data_size)
  fail("the device's file holds ${raw_size} bytes, the WAV file's data ${data_size}")
endif()
file(READ ${WORK}/alsa-default.raw raw HEX)
file(READ ${WORK}/out.wav wav HEX OFFSET 44)
if(NOT raw STREQUAL wav)
  fail("the device's file differs from the WAV file's samples")
endif()
