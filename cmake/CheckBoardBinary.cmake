# Checks that BINARY is a board program: it has the board's PRU driver and
# device access, and no symbol or text of the simulated cape or of the test
# seams. Run with cmake -DNM=<nm> -DBINARY=<program> -P CheckBoardBinary.cmake.
execute_process(COMMAND ${NM} -C ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${BINARY}")
endif()
foreach(needed "prussdrv_open" "dev_open" "platform_start")
  string(FIND "${symbols}" "${needed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${BINARY}: no ${needed}: not a program with a platform back end")
  endif()
endforeach()
set(found "")
foreach(forbidden "simcape" "FirmwareCore" "sinks_" "scope_" "codec_dac" "devices_" "pruss_reset"
                  "traceLine" "board_setDeviceRoot" "board_setIoctlHook" "board_devicePath"
                  "board_hasDeviceRoot")
  string(FIND "${symbols}" "${forbidden}" at)
  if(NOT at EQUAL -1)
    list(APPEND found "symbol ${forbidden}")
  endif()
endforeach()
# TARN_RT_SCHED is a test-run setting of the simulated builds.
file(STRINGS ${BINARY} texts REGEX "TARN_SIM_|TARN-PRU-FIRMWARE|TARN_RT_SCHED")
foreach(text ${texts})
  list(APPEND found "text ${text}")
endforeach()
if(found)
  foreach(item ${found})
    message(STATUS "links ${item}")  # one line each, for the tests of this check
  endforeach()
  message(FATAL_ERROR "${BINARY} links simulation or test code: ${found}")
endif()
message(STATUS "${BINARY}: board back end only")
