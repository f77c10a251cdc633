# The engine as a library for other projects: the public header, the static
# library and a CMake package, so that
#
#   find_package(Cadmere REQUIRED)
#   target_link_libraries(app PRIVATE Cadmere::cadmere)
#
# builds against an installed copy. Everything here is the component
# "development"; the program, its manual page and its docs are "runtime"
# (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME), and only they go into the Debian
# package. The engine's own headers under src/ stay private.
include(CMakePackageConfigHelpers)

set(CADMERE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Cadmere)

install(TARGETS cadmere_engine EXPORT CadmereTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/cadmere/cadmere.h ${PROJECT_SOURCE_DIR}/include/cadmere/stream.h
              ${PROJECT_SOURCE_DIR}/include/cadmere/picture_times.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cadmere COMPONENT development)
install(EXPORT CadmereTargets NAMESPACE Cadmere:: FILE CadmereTargets.cmake
        DESTINATION ${CADMERE_CMAKE_PACKAGE_DIR} COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/CadmereConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/CadmereConfig.cmake
  INSTALL_DESTINATION ${CADMERE_CMAKE_PACKAGE_DIR})
# Before 1.0 a minor version may change the interface: only the same
# major.minor satisfies a request.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/CadmereConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/CadmereConfig.cmake ${CMAKE_BINARY_DIR}/package/CadmereConfigVersion.cmake
        DESTINATION ${CADMERE_CMAKE_PACKAGE_DIR} COMPONENT development)
