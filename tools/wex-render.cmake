# The offline renderer wex-render and the raw-sample comparer wex-rawdiff.

# Option parsing on its own, so it is tested without the patch.
add_library(wex_render_options STATIC ${CMAKE_CURRENT_LIST_DIR}/RenderOptions.cpp)
target_include_directories(wex_render_options PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(wex_render_options PRIVATE TARN_VERSION="${PROJECT_VERSION}")

# WAV output needs libsndfile. The cross build has no target copy of it, so
# there wex-render writes raw output only (--wav is refused with exit status 2).
set(TARN_HAVE_SNDFILE OFF)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  set(TARN_HAVE_SNDFILE ON)
endif()

if(TARGET tarn_patch_set)
  add_executable(wex-render ${CMAKE_CURRENT_LIST_DIR}/wex-render.cpp)
  target_link_libraries(wex-render PRIVATE wex_render_options tarn_patch_set tarn_live_core)
  if(TARN_HAVE_SNDFILE)
    target_link_libraries(wex-render PRIVATE PkgConfig::SNDFILE)
    target_compile_definitions(wex-render PRIVATE TARN_HAVE_SNDFILE=1)
  else()
    target_compile_definitions(wex-render PRIVATE TARN_HAVE_SNDFILE=0)
  endif()
  set_target_properties(wex-render PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

add_executable(wex-rawdiff ${CMAKE_CURRENT_LIST_DIR}/wex-rawdiff.cpp)
set_target_properties(wex-rawdiff PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
