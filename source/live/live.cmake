# Outside input: the hand-over ring into render, the events format and the
# MIDI byte parser (tarn_live_core, no system dependencies), and the
# receivers that feed it, OSC over liblo and a raw MIDI device (tarn_live).
add_library(tarn_live_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LiveEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveRing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveDelivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventsFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MidiParser.cpp)
target_include_directories(tarn_live_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_live_core PUBLIC dunlin_core)
# liblo, for the OSC receiver.
include(${PROJECT_SOURCE_DIR}/cmake/DebianLibrary.cmake)
tarn_debian_library(tarn_liblo liblo.so.7 lo liblo "liblo7:armhf and liblo-dev")

add_library(tarn_live STATIC
  ${CMAKE_CURRENT_LIST_DIR}/OscPacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MidiDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveInput.cpp)
target_include_directories(tarn_live PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_live PUBLIC tarn_live_core tarn_liblo Threads::Threads)
