# Signal objects: the 4-lane vector layer's objects and their message handlers.
# The per-step kernels are inline in the headers.
add_library(dunlin_signal STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SignalAdsr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalBiquad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalDelay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalPhasor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalSbiquad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalVar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalZ1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalTabread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalTabwrite.cpp
)
target_include_directories(dunlin_signal PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dunlin_signal PUBLIC dunlin_core m)
