# Settings and command line: no hardware, usable on its own.
add_library(tarn_cmdline STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RTAudioCommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utilities.cpp)
target_include_directories(tarn_cmdline PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(tarn_cmdline PRIVATE TARN_VERSION="${PROJECT_VERSION}")

# The audio engine: lifecycle, audio task, levels, mute, auxiliary tasks.
# The application supplies the render callbacks.
if(TARGET tarn_hardware)
  add_library(tarn_engine STATIC ${CMAKE_CURRENT_LIST_DIR}/RTAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarnAssert.cpp)
  target_include_directories(tarn_engine PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarn_engine PUBLIC tarn_cmdline tarn_hardware Threads::Threads)
endif()
