# The render host and the tarn executable. tarn is written next to the
# firmware image in the build folder, so it runs from there as it is.
add_library(tarn_render STATIC ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
target_include_directories(tarn_render PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_render PUBLIC dunlin_patch tarn_live_core)  # the patch chosen with TARN_PATCH

if(TARGET tarn_engine)
  add_executable(tarn ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(tarn PRIVATE tarn_engine tarn_render tarn_live Threads::Threads)
  set_target_properties(tarn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# tarn with each live example in place of the build's patch, beside tarn in
# the build folder (tarn-knobsynth, ...), made as tarn and its render host
# are made, so that the examples' end-to-end tests run them as a user's
# build with TARN_PATCH would. Simulated builds only.
if(TARGET tarn AND TARN_PLATFORM STREQUAL "sim")
  get_target_property(render_sources tarn_render SOURCES)
  get_target_property(render_libs tarn_render LINK_LIBRARIES)
  get_target_property(tarn_sources tarn SOURCES)
  get_target_property(tarn_libs tarn LINK_LIBRARIES)
  foreach(example ${TARN_LIVE_EXAMPLES})
    if(example STREQUAL TARN_PATCH_NAME)
      continue()  # tarn itself runs it
    endif()
    list(TRANSFORM render_libs REPLACE "^dunlin_patch$" "dunlin_${example}" OUTPUT_VARIABLE libs)
    add_library(tarn_render_${example} STATIC ${render_sources})
    target_include_directories(tarn_render_${example} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(tarn_render_${example} PUBLIC ${libs})
    list(TRANSFORM tarn_libs REPLACE "^tarn_render$" "tarn_render_${example}" OUTPUT_VARIABLE libs)
    add_executable(tarn-${example} ${tarn_sources})
    target_link_libraries(tarn-${example} PRIVATE ${libs})
    set_target_properties(tarn-${example} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endforeach()
endif()
