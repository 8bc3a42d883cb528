# Tables filled from sound files (DnTableFile), on libsndfile: the host's
# through pkg-config; in the cross build the target's shared library from
# Debian's armhf package (libsndfile1:armhf, which scripts/install-deps.sh
# installs) with the host package's header, the same on every architecture.
if(NOT TARGET tarn_sndfile)
  add_library(tarn_sndfile INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(sndfile_arch arm-linux-gnueabihf)
    find_file(TARN_SNDFILE_LIBRARY libsndfile.so.1 PATHS /usr/lib/${sndfile_arch}
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_file(TARN_SNDFILE_HEADER sndfile.h PATHS /usr/include NO_DEFAULT_PATH
      NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TARN_SNDFILE_LIBRARY OR NOT TARN_SNDFILE_HEADER)
      message(FATAL_ERROR "libsndfile for ${sndfile_arch} not found: scripts/install-deps.sh "
        "installs libsndfile1:armhf and libsndfile1-dev")
    endif()
    # Only the one header: the host's /usr/include must not reach the cross build.
    set(sndfile_headers ${CMAKE_BINARY_DIR}/sndfile-headers)
    file(MAKE_DIRECTORY ${sndfile_headers})
    file(CREATE_LINK ${TARN_SNDFILE_HEADER} ${sndfile_headers}/sndfile.h SYMBOLIC)
    target_include_directories(tarn_sndfile SYSTEM INTERFACE ${sndfile_headers})
    # The library's own dependencies are found beside it, at link time and
    # under the emulator.
    target_link_libraries(tarn_sndfile INTERFACE ${TARN_SNDFILE_LIBRARY}
      -Wl,-rpath-link,/usr/lib/${sndfile_arch})
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TARN_TABLE_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
    target_link_libraries(tarn_sndfile INTERFACE PkgConfig::TARN_TABLE_SNDFILE)
  endif()
endif()

add_library(dunlin_tablefile STATIC ${CMAKE_CURRENT_LIST_DIR}/DnTableFile.cpp)
target_include_directories(dunlin_tablefile PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dunlin_tablefile PUBLIC dunlin_core tarn_sndfile)
