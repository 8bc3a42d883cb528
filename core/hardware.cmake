# Hardware units: PRU block loop and set-up, codec over I2C, GPIO and LEDs,
# with the engine's globals they share.
add_library(tarn_hardware STATIC
  ${CMAKE_CURRENT_LIST_DIR}/GPIOcontrol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/I2c_Codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PRU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTAudioGlobals.cpp)
target_include_directories(tarn_hardware PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_hardware PUBLIC tarn_platform)
