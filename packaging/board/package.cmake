# The board's Debian package tarn (and tarn-dbgsym, the debug symbols of its
# stripped program): the program, its systemd unit with its options file
# /etc/default/tarn (a conffile), the man page, README.board, the copyright
# file and the changelog. Depends comes from the program's NEEDED libraries
# (dpkg-shlibdeps on the armhf libraries that scripts/install-deps.sh installs
# through multiarch). scripts/test.sh checks the package with
# cmake/CheckBoardPackage.cmake, lintian included, which takes no error and
# no warning (the manual page docs/man/tarn.1 is installed). The information
# tags that stay: binary-has-unneeded-section .comment (cpack strips with
# --strip-unneeded, which keeps the compiler's version note) and
# package-supports-alternative-init-but-no-init.d-script (systemd only: the
# board's images boot with systemd), and for tarn-dbgsym
# cannot-check-whether-usr-share-doc-symlink-points-to-foreign-package (its
# doc folder is a link to tarn's, which lintian does not look into).
#
# The cape maker's firmware image is not packaged. It goes to
# /lib/firmware/tarn/pru_rtaudio.bin: device firmware lives under
# /lib/firmware, and no package ships that folder, so dpkg never replaces or
# removes the image. The unit starts tarn there and is skipped without it.
set(TARN_PACKAGE_MAINTAINER "Tarn maintainers <maintainers@tarn.invalid>" CACHE STRING
  "Maintainer field of the board package and its changelog: Name <address>")
set(TARN_FIRMWARE_DIR /lib/firmware/tarn)
set(TARN_BINARY /usr/bin/tarn)
set(TARN_DOC_DIR /usr/share/doc/tarn)
set(board_dir ${CMAKE_CURRENT_LIST_DIR})
set(out_dir ${CMAKE_BINARY_DIR}/package)

# The changelog's latest entry must be this version.
file(STRINGS ${board_dir}/changelog.in top LIMIT_COUNT 1)
if(NOT top MATCHES "^tarn \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/board/changelog.in: the latest entry is not version "
                      "${PROJECT_VERSION}: ${top}")
endif()
configure_file(${board_dir}/tarn.service.in ${out_dir}/tarn.service @ONLY)
configure_file(${board_dir}/changelog.in ${out_dir}/changelog @ONLY)

# Compressed as Debian's policy asks: gzip -9n, no name or time stamp.
set(gzipped ${out_dir}/changelog.gz)
set(man_page ${PROJECT_SOURCE_DIR}/docs/man/tarn.1)
if(EXISTS ${man_page})
  list(APPEND gzipped ${out_dir}/tarn.1.gz)
endif()
foreach(gz ${gzipped})
  get_filename_component(name ${gz} NAME_WLE)
  set(src ${out_dir}/${name})
  if(name STREQUAL "tarn.1")
    set(src ${man_page})
  endif()
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9n -c ${src} > ${gz} DEPENDS ${src}
                     COMMENT "gzip -9n ${name}")
endforeach()
add_custom_target(tarn_package_files ALL DEPENDS ${gzipped})

install(TARGETS tarn RUNTIME DESTINATION bin)
install(FILES ${out_dir}/tarn.service DESTINATION lib/systemd/system)
install(FILES ${board_dir}/tarn.default DESTINATION /etc/default RENAME tarn)
install(FILES ${board_dir}/README.board ${board_dir}/copyright ${out_dir}/changelog.gz
        DESTINATION share/doc/tarn)
if(EXISTS ${man_page})
  install(FILES ${out_dir}/tarn.1.gz DESTINATION share/man/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time sound engine for the BeagleBone Black audio cape")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[Tarn plays the generated patch wex, a two-channel sound, on the audio
outputs of the BeagleBone Black's audio cape until it is stopped. A
real-time task exchanges blocks of samples with firmware on one of the
board's PRUs, which drives the cape's converters; tarn sets up the codec
over I2C and the pins and LEDs through sysfs.

The package holds the program and a systemd unit, tarn.service, with its
options in /etc/default/tarn. The PRU firmware image comes from the
cape's maker and goes to /lib/firmware/tarn; README.board says how to
set up the board, from the image to sound.]])
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
set(CPACK_DEBIAN_FILE_NAME tarn_${PROJECT_VERSION}_armhf.deb)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${board_dir}/conffiles ${board_dir}/postinst ${board_dir}/prerm ${board_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Run at cpack time: dpkg-shlibdeps reads the armhf libraries, and the debug
# symbols are split with the cross binutils.
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})
set(CPACK_PROJECT_CONFIG_FILE ${board_dir}/cpack-config.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${board_dir}/dbgsym-fix.cmake)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
