# wex-kernels: one signal kernel of the wex patch for N steps, for the
# per-kernel instruction counts of bench/kernels.sh. No benchmark library:
# it is built by every flavour, the cross build included.
add_executable(wex-kernels ${CMAKE_CURRENT_LIST_DIR}/WexKernels.cpp)
target_link_libraries(wex-kernels PRIVATE dunlin_signal dunlin_core)
target_include_directories(wex-kernels PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(wex-kernels PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
