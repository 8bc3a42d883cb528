# wex-bench: time of the patch's block function per frame, in steady state.
# Built by the host and scalar flavours; compare the two for the back ends.
if(TARGET dunlin_wex)
  find_package(benchmark REQUIRED)
  add_executable(wex-bench ${CMAKE_CURRENT_LIST_DIR}/WexBench.cpp)
  target_link_libraries(wex-bench PRIVATE dunlin_wex benchmark::benchmark)
  target_include_directories(wex-bench PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(wex-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
