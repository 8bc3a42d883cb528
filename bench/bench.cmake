# wex-bench: time of the patch's block function per frame, in steady state.
# Built by the host and scalar flavours; compare the two for the back ends.
if(TARGET dunlin_wex)
  find_package(benchmark REQUIRED)
  add_executable(wex-bench ${CMAKE_CURRENT_LIST_DIR}/WexBench.cpp)
  target_link_libraries(wex-bench PRIVATE dunlin_wex benchmark::benchmark)
  target_include_directories(wex-bench PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(wex-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# wex-ratio: this tree's block function timed as a ratio of an earlier
# commit's (TARN_RATIO_BASE), both in one process (bench/ratio.sh runs it).
# Both are linked in as prefixed objects made alike (bench/ratio-object.sh):
# this build's libraries as ratioThis_, the earlier commit's as ratioBase_.
# The earlier commit is exported and built in ratio/ on first use, so the
# program is not part of the default build. wex-ratio-self has this build's
# own libraries on both sides: it checks the linking and the driver in the
# test suite (the two must render the same bits).
set(TARN_RATIO_BASE 8cd2149 CACHE STRING "Commit whose wex block function bench/ratio.sh times beside this tree's")
if(TARGET dunlin_wex)
  set(ratio_dir ${CMAKE_BINARY_DIR}/ratio)
  set(ratio_tools LD=${CMAKE_LINKER} NM=${CMAKE_NM} OBJCOPY=${CMAKE_OBJCOPY} AR=${CMAKE_AR})
  set(ratio_libs $<TARGET_FILE:dunlin_wex> $<TARGET_FILE:dunlin_signal>
                 $<TARGET_FILE:dunlin_control> $<TARGET_FILE:dunlin_core>)
  set(ratio_lib_targets dunlin_wex dunlin_signal dunlin_control dunlin_core)
  foreach(side This Base)
    set(ratio_${side} ${ratio_dir}/${side}-self.o)
    add_custom_command(
      OUTPUT ${ratio_${side}}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ratio_dir}
      COMMAND ${CMAKE_COMMAND} -E env ${ratio_tools} bash ${CMAKE_CURRENT_LIST_DIR}/ratio-object.sh
              ${ratio_${side}} ratio${side}_ ${ratio_libs}
      DEPENDS ${ratio_lib_targets} ${CMAKE_CURRENT_LIST_DIR}/ratio-object.sh
      COMMENT "Merging this build's wex libraries into one object prefixed ratio${side}_"
      VERBATIM)
  endforeach()
  add_executable(wex-ratio-self ${CMAKE_CURRENT_LIST_DIR}/WexRatio.cpp ${ratio_This} ${ratio_Base})
  target_link_libraries(wex-ratio-self PRIVATE m)
  set_target_properties(wex-ratio-self PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  set(ratio_base ${ratio_dir}/base-${TARN_RATIO_BASE}.o)
  add_custom_command(
    OUTPUT ${ratio_base}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ratio_dir}
    COMMAND ${CMAKE_COMMAND} -E env ${ratio_tools} CXX=${CMAKE_CXX_COMPILER} CC=${CMAKE_C_COMPILER}
            BUILD_TYPE=${CMAKE_BUILD_TYPE} bash ${CMAKE_CURRENT_LIST_DIR}/ratio-base.sh
            ${TARN_RATIO_BASE} ${ratio_base} ${ratio_dir} ratioBase_
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ratio-base.sh ${CMAKE_CURRENT_LIST_DIR}/ratio-object.sh
    COMMENT "Building the wex libraries of commit ${TARN_RATIO_BASE}"
    VERBATIM)
  # The same program with the two objects in the other order (bench/ratio.sh
  # runs both: a copy's place alone changes its time).
  add_executable(wex-ratio EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/WexRatio.cpp ${ratio_This}
                 ${ratio_base})
  add_executable(wex-ratio-swapped EXCLUDE_FROM_ALL ${ratio_base} ${ratio_This}
                 ${CMAKE_CURRENT_LIST_DIR}/WexRatio.cpp)
  foreach(program wex-ratio wex-ratio-swapped)
    target_link_libraries(${program} PRIVATE m)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endforeach()

  if(TARN_BUILD_TESTS)
    # A few short slices: the two copies link apart, run, and render the
    # same bits (wex-ratio fails when a slice differs). No time is checked.
    add_test(NAME ${TARN_TEST_PREFIX}WexRatio.SelfRunsAndMatches
             COMMAND wex-ratio-self --block 64 --pairs 4 --slice 4096)
    set_tests_properties(${TARN_TEST_PREFIX}WexRatio.SelfRunsAndMatches PROPERTIES
      LABELS ${TARN_TEST_PREFIX} TIMEOUT 120)
  endif()
endif()
