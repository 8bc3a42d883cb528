# The engine and hardware units once more for the other back end a test
# build links: tarn_engine_boardtest on the board back end with its test
# seams (the program run on a fake device tree). Same sources as
# tarn_hardware and tarn_engine.
function(tarn_engine_variant suffix platform)
  get_target_property(hardware_sources tarn_hardware SOURCES)
  add_library(tarn_hardware_${suffix} STATIC ${hardware_sources})
  target_include_directories(tarn_hardware_${suffix} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarn_hardware_${suffix} PUBLIC ${platform})
  get_target_property(engine_sources tarn_engine SOURCES)
  add_library(tarn_engine_${suffix} STATIC ${engine_sources})
  target_include_directories(tarn_engine_${suffix} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarn_engine_${suffix} PUBLIC tarn_cmdline tarn_hardware_${suffix}
                                                     Threads::Threads)
endfunction()

if(TARN_BUILD_TESTS AND TARGET tarn_engine AND TARGET tarn_platform_board_test)
  tarn_engine_variant(boardtest tarn_platform_board_test)
endif()
