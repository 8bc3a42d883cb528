# Outside input: the hand-over ring into render, the events format and the
# MIDI byte parser (tarn_live_core, no system dependencies), and the
# receivers that feed it, OSC over liblo and a raw MIDI device (tarn_live).
add_library(tarn_live_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LiveEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveRing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveDelivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventsFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MidiParser.cpp)
target_include_directories(tarn_live_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_live_core PUBLIC dunlin_core)
# liblo: the host's through pkg-config; in the cross build the target's
# shared library from Debian's armhf package (liblo7:armhf, beside the
# cross toolchain's own libraries) with the host package's headers, which
# are the same on every architecture.
if(NOT TARGET tarn_liblo)
  add_library(tarn_liblo INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(liblo_arch arm-linux-gnueabihf)
    find_file(TARN_LIBLO_LIBRARY liblo.so.7 PATHS /usr/lib/${liblo_arch}
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_path(TARN_LIBLO_INCLUDE lo/lo.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TARN_LIBLO_LIBRARY OR NOT TARN_LIBLO_INCLUDE)
      message(FATAL_ERROR "liblo for ${liblo_arch} not found: scripts/install-deps.sh installs "
        "liblo7:armhf and liblo-dev")
    endif()
    # Only the lo/ headers: the host's /usr/include must not reach the cross build.
    set(liblo_headers ${CMAKE_BINARY_DIR}/liblo-headers)
    file(MAKE_DIRECTORY ${liblo_headers})
    file(CREATE_LINK ${TARN_LIBLO_INCLUDE}/lo ${liblo_headers}/lo SYMBOLIC)
    target_include_directories(tarn_liblo SYSTEM INTERFACE ${liblo_headers})
    target_link_libraries(tarn_liblo INTERFACE ${TARN_LIBLO_LIBRARY})
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBLO REQUIRED IMPORTED_TARGET liblo)
    target_link_libraries(tarn_liblo INTERFACE PkgConfig::LIBLO)
  endif()
endif()

add_library(tarn_live STATIC
  ${CMAKE_CURRENT_LIST_DIR}/OscPacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MidiDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveInput.cpp)
target_include_directories(tarn_live PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarn_live PUBLIC tarn_live_core tarn_liblo Threads::Threads)
