# `cmake --install build --prefix P`: the pelmora program, its web process extension in
# P/<libdir>/pelmora/web-process-extensions, its data under P/share/pelmora (the
# page library and its declarations, the app templates, the .desktop template, the showcase),
# the headers a plugin author includes, a CMake package (find_package(Pelmora)) and a
# pkg-config file (pelmora.pc). Everything is found relative to the prefix, so an installed
# tree still works after it is moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELMORA_DATA_DIR ${CMAKE_INSTALL_DATADIR}/pelmora)
set(PELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pelmora)

install(TARGETS pelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pelmora_web_process LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pelmora/web-process-extensions)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/pelmora DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/js/pelmora.js ${CMAKE_SOURCE_DIR}/js/pelmora.d.ts
              ${CMAKE_SOURCE_DIR}/js/pelmora.mjs ${CMAKE_SOURCE_DIR}/js/pelmora.d.mts
              ${CMAKE_SOURCE_DIR}/js/package.json ${CMAKE_SOURCE_DIR}/js/README.md
        DESTINATION ${PELMORA_DATA_DIR}/js)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates/app ${CMAKE_SOURCE_DIR}/templates/plugin
        DESTINATION ${PELMORA_DATA_DIR}/templates)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/pelmora-app.desktop.in DESTINATION ${PELMORA_DATA_DIR}/templates)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/showcase DESTINATION ${PELMORA_DATA_DIR}/examples)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/PelmoraConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/PelmoraConfig.cmake
                              INSTALL_DESTINATION ${PELMORA_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR PELMORA_DATA_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/PelmoraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/PelmoraConfig.cmake ${CMAKE_BINARY_DIR}/PelmoraConfigVersion.cmake
        DESTINATION ${PELMORA_CMAKE_DIR})

# The .pc file names headers only, the same on every architecture, so it sits in
# <prefix>/share/pkgconfig; its prefix is found from there.
file(RELATIVE_PATH PELMORA_PC_TO_PREFIX /${CMAKE_INSTALL_DATADIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/pelmora.pc.in ${CMAKE_BINARY_DIR}/pelmora.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pelmora.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)
