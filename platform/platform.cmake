# Platform stand-ins: real-time task services, the device-access layer, the
# PRU driver and the simulated cape with its line-output sinks.
add_library(tarn_platform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RtServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrussDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimCape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimAudio.cpp)
target_include_directories(tarn_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_platform PUBLIC Threads::Threads)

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
    target_link_libraries(tarn_platform PRIVATE PkgConfig::TARN_SNDFILE)
  endif()
  if(TARN_ALSA_FOUND)
    set(TARN_HAVE_ALSA 1)
    target_link_libraries(tarn_platform PRIVATE PkgConfig::TARN_ALSA)
  endif()
endif()
if(NOT TARN_HAVE_SNDFILE OR NOT TARN_HAVE_ALSA)
  message(STATUS "Simulated cape: libsndfile ${TARN_HAVE_SNDFILE}, ALSA ${TARN_HAVE_ALSA} for this "
                 "target; sinks without their library are left out (the null sink always works)")
endif()
target_compile_definitions(tarn_platform PRIVATE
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
add_dependencies(tarn_platform tarn_pru_image)
