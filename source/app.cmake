# The render host and the tarn executable. tarn is written next to the
# firmware image in the build folder, so it runs from there as it is.
add_library(tarn_render STATIC ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
target_include_directories(tarn_render PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_render PUBLIC tarn_patch_set tarn_live_core)  # patches/CMakeLists.txt

if(TARGET tarn_engine)
  add_executable(tarn ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(tarn PRIVATE tarn_engine tarn_render tarn_live Threads::Threads)
  set_target_properties(tarn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
