# Platform layer. platform/ holds the interfaces the engine uses (device
# access, PRU driver, real-time services, block protocol, start-up);
# platform/posix the real-time services on POSIX threads; platform/sim the
# simulated cape; platform/board the board back end. tarn_platform is the
# back end TARN_PLATFORM selects, the one the program links.
add_library(tarn_rt STATIC ${CMAKE_CURRENT_LIST_DIR}/posix/RtServices.cpp)
target_include_directories(tarn_rt PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_rt PUBLIC Threads::Threads)
# TARN_RT_SCHED (a test-run setting) is read in the simulated builds only.
if(TARN_PLATFORM STREQUAL "sim")
  target_compile_definitions(tarn_rt PRIVATE TARN_RT_SCHED_SETTING=1)
endif()

# The board back end is built in every build: the board build links it, the
# test builds run its tests (with the test seams) on this machine too. The
# simulated cape is left out of the board build, which has no tests.
include(${CMAKE_CURRENT_LIST_DIR}/board/board.cmake)
if(TARN_PLATFORM STREQUAL "sim" OR TARN_BUILD_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/sim/sim.cmake)
endif()

add_library(tarn_platform INTERFACE)
target_link_libraries(tarn_platform INTERFACE tarn_platform_${TARN_PLATFORM})
