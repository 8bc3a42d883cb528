# The board's Debian package: tarn, its systemd unit and a short README.
# The unit starts tarn in /usr/lib/tarn, where the cape maker's firmware
# image pru_rtaudio.bin goes, and stops it with SIGINT.
set(TARN_FIRMWARE_DIR lib/tarn)  # under the install prefix
install(TARGETS tarn RUNTIME DESTINATION bin)
set(CMAKE_INSTALL_PREFIX_FOR_UNIT /usr)  # the package installs under /usr
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarn.service.in ${CMAKE_BINARY_DIR}/tarn.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarn.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/README.board DESTINATION share/doc/tarn)
install(DIRECTORY DESTINATION ${TARN_FIRMWARE_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarn: plays the wex patch on the BeagleBone Black audio cape")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
set(CPACK_DEBIAN_FILE_NAME tarn_${PROJECT_VERSION}_armhf.deb)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarn developers <tarn@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12)")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
