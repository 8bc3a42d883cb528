# The board back end: device access forwarded to the system, the PRU driver
# on the uio devices, the board's start-up. tarn_platform_board is what the
# board program links, built only in the board build; tarn_platform_board_test
# adds the test seams (a device root and an ioctl hook) and exists only in
# builds with tests.
set(TARN_BOARD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BoardDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoardPruss.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoardPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PruImage.cpp)
if(TARN_PLATFORM STREQUAL "board")
  add_library(tarn_platform_board STATIC ${TARN_BOARD_SOURCES})
  target_include_directories(tarn_platform_board PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarn_platform_board PUBLIC tarn_rt Threads::Threads)
endif()

if(TARN_BUILD_TESTS)
  add_library(tarn_platform_board_test STATIC ${TARN_BOARD_SOURCES})
  target_include_directories(tarn_platform_board_test PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(tarn_platform_board_test PUBLIC TARN_BOARD_TEST_SEAMS=1)
  target_link_libraries(tarn_platform_board_test PUBLIC tarn_rt Threads::Threads)
endif()
