# live-figures: the outside input's latency and its cost to the audio task
# (bench/live/live-figures.sh), on the host, with the tests' probe patch.
if(TARGET live_probe_set AND TARGET tarn_live AND NOT CMAKE_CROSSCOMPILING)
  add_executable(live-figures ${CMAKE_CURRENT_LIST_DIR}/LiveFigures.cpp
    ${PROJECT_SOURCE_DIR}/source/render.cpp ${PROJECT_SOURCE_DIR}/core/RTAudioGlobals.cpp)
  target_link_libraries(live-figures PRIVATE tarn_live live_probe_set)
  target_include_directories(live-figures PRIVATE ${PROJECT_SOURCE_DIR})
endif()
