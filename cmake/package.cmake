# The installed dulo: both libraries with a SONAME, the headers a client
# includes, a CMake package (find_package(dulo) -> dulo::core, dulo::devices),
# a pkg-config file, the example configuration and documentation, a systemd
# unit, and a Debian package (`cpack -G DEB` in the build tree).
include(CMakePackageConfigHelpers)

# While the major version is 0, every minor version may change the ABI.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(DULO_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(DULO_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
set_target_properties(dulo_core PROPERTIES EXPORT_NAME core)
set_target_properties(dulo_devices PROPERTIES EXPORT_NAME devices)
set_target_properties(dulo_core dulo_devices PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${DULO_SOVERSION} INSTALL_RPATH "$ORIGIN")

set(DULO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dulo)
install(TARGETS dulo_core dulo_devices EXPORT duloTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT duloTargets NAMESPACE dulo:: DESTINATION ${DULO_CMAKE_DIR})
# The device emulators, a library of their own that dulo_emulate loads.
set_target_properties(dulo_emulators PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS dulo_emulators LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/duloConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/packaging/duloConfig.cmake
                              INSTALL_DESTINATION ${DULO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/duloConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/duloConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/duloConfigVersion.cmake
        DESTINATION ${DULO_CMAKE_DIR})

# Headers keep their tree names below include/dulo ("core/tracker.h"):
# everything in core/ and foundation/ but the test helpers.
file(GLOB _dulo_core_headers ${PROJECT_SOURCE_DIR}/core/*.h)
file(GLOB _dulo_foundation_headers ${PROJECT_SOURCE_DIR}/foundation/*.h)
list(FILTER _dulo_core_headers EXCLUDE REGEX "test_support\\.h$")
list(FILTER _dulo_foundation_headers EXCLUDE REGEX "test_support\\.h$")
install(FILES ${_dulo_core_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dulo/core)
install(FILES ${_dulo_foundation_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dulo/foundation)

# pkg-config: the prefix is found from the file's own place, so that a tree
# installed with `cmake --install --prefix` or moved later stays right.
set(DULO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH DULO_PC_TO_PREFIX /prefix/${DULO_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" DULO_PC_TO_PREFIX "${DULO_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/dulo.pc.in ${PROJECT_BINARY_DIR}/packaging/dulo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/dulo.pc DESTINATION ${DULO_PC_DIR})

# The example configuration (software devices only) and the documentation.
set(DULO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/dulo)
install(FILES ${PROJECT_SOURCE_DIR}/dulo.cfg DESTINATION ${DULO_DATA_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${DULO_DATA_DIR}/docs)

# The systemd unit names the server by its installed path, which is known only
# when installing (`cmake --install --prefix` may differ from the configured
# prefix), so it is written then, once per prefix (installs into two prefixes
# may run at once).
install(CODE "
  string(MD5 _dulo_key \"\${CMAKE_INSTALL_PREFIX}\")
  set(_dulo_unit \"${PROJECT_BINARY_DIR}/packaging/unit-\${_dulo_key}/dulo.service\")
  set(DULO_SERVER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/dulo\")
  set(DULO_DATA \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dulo\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/dulo.service.in\" \"\${_dulo_unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"\${_dulo_unit}\")
")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dulo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "network server for laboratory and motion-tracking devices, with client and log tools")
set(CPACK_PACKAGE_DESCRIPTION
    "dulo serves trackers, input boxes, gloves, stages, GPS receivers, Linux input devices and I2C boards to clients over TCP as typed, time-stamped messages.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dulo developers <dulo@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Library dependencies (libc, libstdc++, libusb) are read from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
include(CPack)

# Tests of the installed tree and of the package (label e2e). They install
# into build/packaging/prefix, which the downstream and -h tests then use.
if(BUILD_TESTING)
  set(_dulo_pkg_tests ${PROJECT_SOURCE_DIR}/packaging/package_tests.sh)
  add_test(NAME install_tree COMMAND bash ${_dulo_pkg_tests} install ${PROJECT_BINARY_DIR})
  add_test(NAME install_e2e_test
           COMMAND bash ${_dulo_pkg_tests} downstream ${PROJECT_BINARY_DIR} ${CMAKE_CXX_COMPILER})
  add_test(NAME help_option_test COMMAND bash ${_dulo_pkg_tests} help ${PROJECT_BINARY_DIR})
  add_test(NAME deb_package_test COMMAND bash ${_dulo_pkg_tests} deb ${PROJECT_BINARY_DIR})
  set_tests_properties(install_tree PROPERTIES FIXTURES_SETUP dulo_prefix LABELS e2e TIMEOUT 120)
  set_tests_properties(install_e2e_test help_option_test PROPERTIES
                       FIXTURES_REQUIRED dulo_prefix LABELS e2e TIMEOUT 300)
  set_tests_properties(deb_package_test PROPERTIES LABELS e2e TIMEOUT 300)
endif()
