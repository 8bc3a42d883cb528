# port-run-NAME: each ported instrument of patches/ run block by block for
# bench/ports/cost.sh. No benchmark library: built by every flavour, the
# cross build included (its counts are taken under qemu-arm).
foreach(port karplus fmfeedback filtersweep stereoecho stepseq)
  if(TARGET dunlin_${port})
    add_executable(port-run-${port} ${CMAKE_CURRENT_LIST_DIR}/PortRun.cpp)
    target_link_libraries(port-run-${port} PRIVATE dunlin_${port})
    target_include_directories(port-run-${port} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(port-run-${port} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endforeach()
