add_library(dunlin_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DnCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DnMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessagePool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DnBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DnTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DnResample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dunlin.cpp
)
target_include_directories(dunlin_core PUBLIC ${PROJECT_SOURCE_DIR})
