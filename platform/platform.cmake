# Platform layer. platform/ holds the interfaces the engine uses (device
# access, PRU driver, real-time services, block protocol, start-up);
# platform/posix the real-time services on POSIX threads; platform/sim the
# simulated cape. tarn_platform is the back end the program links.
add_library(tarn_rt STATIC ${CMAKE_CURRENT_LIST_DIR}/posix/RtServices.cpp)
target_include_directories(tarn_rt PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_rt PUBLIC Threads::Threads)

include(${CMAKE_CURRENT_LIST_DIR}/sim/sim.cmake)

add_library(tarn_platform INTERFACE)
target_link_libraries(tarn_platform INTERFACE tarn_platform_sim)
