# Settings and command line: no hardware, usable on its own.
add_library(tarn_cmdline STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RTAudioCommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utilities.cpp)
target_include_directories(tarn_cmdline PUBLIC ${PROJECT_SOURCE_DIR})
