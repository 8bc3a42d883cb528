# Control objects: the message-domain object kinds of patch graphs.
add_library(dunlin_control STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ControlBinop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlUnop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlVar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlCast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlIf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlSlice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlTabhead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlDelay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlRandom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlAnalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlVoices.cpp
)
target_include_directories(dunlin_control PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dunlin_control PUBLIC dunlin_core m)
