# Tables filled from sound files (DnTableFile), on libsndfile.
include(${PROJECT_SOURCE_DIR}/cmake/DebianLibrary.cmake)
tarn_debian_library(tarn_sndfile libsndfile.so.1 sndfile.h sndfile
  "libsndfile1:armhf and libsndfile1-dev")

add_library(dunlin_tablefile STATIC ${CMAKE_CURRENT_LIST_DIR}/DnTableFile.cpp)
target_include_directories(dunlin_tablefile PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dunlin_tablefile PUBLIC dunlin_core tarn_sndfile)
