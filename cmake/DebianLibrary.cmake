# tarn_debian_library(TARGET SONAME HEADER MODULE PACKAGES): an interface
# target for a Debian library. The host build takes the host's through
# pkg-config (MODULE); the cross build takes the target's shared library
# SONAME from Debian's armhf package with the host package's header HEADER
# (a file or a folder under /usr/include), which is the same on every
# architecture; only that header reaches the cross build, never the host's
# /usr/include. The library's own dependencies are found beside it, at link
# time and under the emulator. PACKAGES: what scripts/install-deps.sh
# installs for it, for the message when it is missing.
function(tarn_debian_library target soname header module packages)
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(arch arm-linux-gnueabihf)
    string(TOUPPER ${target}_LIBRARY found)
    find_file(${found} ${soname} PATHS /usr/lib/${arch} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT ${found} OR NOT EXISTS /usr/include/${header})
      message(FATAL_ERROR "${module} for ${arch} not found: scripts/install-deps.sh installs "
        "${packages}")
    endif()
    set(headers ${CMAKE_BINARY_DIR}/${module}-headers)
    file(MAKE_DIRECTORY ${headers})
    file(CREATE_LINK /usr/include/${header} ${headers}/${header} SYMBOLIC)
    target_include_directories(${target} SYSTEM INTERFACE ${headers})
    target_link_libraries(${target} INTERFACE ${${found}} -Wl,-rpath-link,/usr/lib/${arch})
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(${target}_pc REQUIRED IMPORTED_TARGET ${module})
    target_link_libraries(${target} INTERFACE PkgConfig::${target}_pc)
  endif()
endfunction()
