# GoogleTest: the host's packaged build, or, when cross-compiling, the source
# tree that Debian's googletest package installs, built for the target.
if(TARN_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING OR TARN_SANITIZE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

# tarn_add_gtest(NAME SOURCES src... LIBS lib... [LABELS l...])
# One GoogleTest executable; each of its tests becomes a CTest test whose
# name starts with the flavour prefix (host., asan., scalar., armhf.).
function(tarn_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # One label per test: gtest_discover_tests writes the property list out
  # flat, so a second label would be read as a property name and the rest
  # (the timeout, running alone) would be lost. A test's own label, such as
  # realtime or slow, takes the place of the flavour's.
  list(LENGTH T_LABELS nlabels)
  if(nlabels GREATER 1)
    message(FATAL_ERROR "tarn_add_gtest(${name}): at most one label")
  elseif(nlabels EQUAL 1)
    set(label ${T_LABELS})
  else()
    set(label ${TARN_TEST_PREFIX})
  endif()
  # Real-time runs measure timing: they run alone. The others keep their
  # tasks on ordinary scheduling, so that a real-time-priority task cannot
  # starve the tests running beside it.
  set(props LABELS ${label} TIMEOUT 300)
  if("realtime" IN_LIST T_LABELS)
    list(APPEND props RUN_SERIAL TRUE)
  else()
    list(APPEND props ENVIRONMENT "TARN_RT_SCHED=other")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${TARN_TEST_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
