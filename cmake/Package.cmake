# `cmake --build build --target package` (CPack): build/pelmora_<version>_<arch>.deb, the
# runtime as a Debian package. It holds what `cmake --install` puts under /usr (the program,
# its web process extension, share/pelmora, the headers, the CMake package and pelmora.pc),
# stripped, with its documentation in share/doc/pelmora. Its library dependencies are found
# by dpkg-shlibdeps (from dpkg-dev); the GStreamer plugins the camera, the scanner and media
# playback load at run time are named here.
set(PELMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pelmora)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${PELMORA_DOC_DIR})
# Debian wants the changelog compressed without a time stamp, so that builds agree.
set(PELMORA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${PELMORA_CHANGELOG_GZ}
                   COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${PELMORA_CHANGELOG_GZ}
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(pelmora_changelog ALL DEPENDS ${PELMORA_CHANGELOG_GZ})
install(FILES ${PELMORA_CHANGELOG_GZ} DESTINATION ${PELMORA_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pelmora developers <developers@pelmora.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-gtk3, shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-pipewire, xdg-desktop-portal")
# To build plugin modules (see the README) and to run apps without a display (--headless).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++, cmake, pkg-config, nlohmann-json3-dev, xvfb, xauth")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host for hybrid apps on Linux phones and desktops")
# The synopsis is the summary above; this is the long description beneath it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pelmora runs an app made of a config.xml and a web app (www/) in one
full-screen WebKitGTK web view, and lets its pages call native services
(files, transfers, unzip, barcode scanner, device, network status, photo
library, open-URL forwarding) through a message bridge.
.
The package holds the pelmora program, its WebKit web process extension, the
page library with its TypeScript declarations, the app templates, the showcase
app, and the headers, CMake package and pkg-config file for native plugins.")
include(CPack)
