# What an install offers other projects: a CMake package (find_package(sfilter)
# with imported targets sfilter::zq, sfilter::plugin_api, sfilter::plugin and
# sfilter::sfilter), a pkg-config file, and a .deb of the whole install.
include(CMakePackageConfigHelpers)

install(EXPORT sfilterTargets NAMESPACE sfilter:: DESTINATION ${SFILTER_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sfilterConfig.cmake INSTALL_DESTINATION ${SFILTER_INSTALL_CMAKEDIR})
# While the major version is 0, only the same minor version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sfilterConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sfilterConfig.cmake ${PROJECT_BINARY_DIR}/sfilterConfigVersion.cmake
  DESTINATION ${SFILTER_INSTALL_CMAKEDIR} COMPONENT development)

configure_file(${CMAKE_CURRENT_LIST_DIR}/sfilter.pc.in ${PROJECT_BINARY_DIR}/sfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sfilter.pc DESTINATION ${SFILTER_INSTALL_PKGCONFIGDIR}
  COMPONENT development)

# cpack -G DEB in the build folder: one package with everything above, for
# /usr. The Python package is not in it (pip installs that).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "sfilter developers <sfilter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bit-exact single-precision IIR filter: plug-in, host library and program")
set(CPACK_PACKAGE_DESCRIPTION
  "A fixed-order binary32 direct-form I filter whose every output matches DSP firmware bit for bit, as a plug-in of a numerical host, with the host array library libzq, its headers and CMake package, and the sfilter program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
# The shared libraries' packages, as dpkg-shlibdeps finds them; libzq is in
# this package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
