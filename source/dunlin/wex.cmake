# The generated patch "wex": context, block processing, control graph.
add_library(dunlin_wex STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DnContext_wex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DnContext_wexGraph.cpp
)
target_include_directories(dunlin_wex PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dunlin_wex PUBLIC dunlin_signal dunlin_control dunlin_core)
