# The simulated cape: devices, codec model, PRU driver stand-in, emulated
# firmware, test-pin scope, line-output sinks and trace.
add_library(tarn_platform_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SimCape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimPruss.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimFirmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimScope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimAudio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimMatrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimSignal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PruImage.cpp)
target_include_directories(tarn_platform_sim PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_platform_sim PUBLIC tarn_rt Threads::Threads)

# The WAV and ALSA sinks need libsndfile and ALSA for the target; a cross
# build without them keeps the null sink only.
find_package(PkgConfig QUIET)
set(TARN_HAVE_SNDFILE 0)
set(TARN_HAVE_ALSA 0)
if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(TARN_SNDFILE IMPORTED_TARGET sndfile)
  pkg_check_modules(TARN_ALSA IMPORTED_TARGET alsa)
  if(TARN_SNDFILE_FOUND)
    set(TARN_HAVE_SNDFILE 1)
    target_link_libraries(tarn_platform_sim PRIVATE PkgConfig::TARN_SNDFILE)
  endif()
  if(TARN_ALSA_FOUND)
    set(TARN_HAVE_ALSA 1)
    target_link_libraries(tarn_platform_sim PRIVATE PkgConfig::TARN_ALSA)
  endif()
endif()
if(NOT TARN_HAVE_SNDFILE OR NOT TARN_HAVE_ALSA)
  message(STATUS "Simulated cape: libsndfile ${TARN_HAVE_SNDFILE}, ALSA ${TARN_HAVE_ALSA} for this "
                 "target; sinks without their library are left out (the null sink always works)")
endif()
target_compile_definitions(tarn_platform_sim PRIVATE
  TARN_HAVE_SNDFILE=${TARN_HAVE_SNDFILE} TARN_HAVE_ALSA=${TARN_HAVE_ALSA})
set(TARN_HAVE_SNDFILE ${TARN_HAVE_SNDFILE} PARENT_SCOPE)
set(TARN_HAVE_ALSA ${TARN_HAVE_ALSA} PARENT_SCOPE)

# Stand-in firmware image, next to the program: a header line with the
# format version, then a description of the protocol it speaks.
set(TARN_PRU_IMAGE ${CMAKE_BINARY_DIR}/pru_rtaudio.bin CACHE INTERNAL "stand-in PRU firmware image")
add_custom_command(OUTPUT ${TARN_PRU_IMAGE}
  COMMAND ${CMAKE_COMMAND} -DOUT=${TARN_PRU_IMAGE} -P ${CMAKE_CURRENT_LIST_DIR}/MakeFirmwareImage.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/MakeFirmwareImage.cmake
  COMMENT "Stand-in PRU firmware image pru_rtaudio.bin")
add_custom_target(tarn_pru_image ALL DEPENDS ${TARN_PRU_IMAGE})
add_dependencies(tarn_platform_sim tarn_pru_image)
