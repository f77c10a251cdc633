# The engine as a shared library, libcadmere.so.N, for programs, plugins and
# bindings of other languages: built from the static library's own objects
# (position-independent, hidden by default), exporting only the public API
# through src/libcadmere.map. Installed as Debian splits a library: the
# versioned file in the component "library", the unversioned link with the
# headers, the CMake package and cadmere.pc in "development". The programs
# keep linking the static library.
if(WIN32)
  return()
endif()

# The interface's number: raised at every release that changes what
# programs built against the library see (before 1.0 any minor release may).
set(CADMERE_SOVERSION 0)

set_target_properties(cadmere_engine PROPERTIES EXPORT_NAME cadmere_static POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
add_library(cadmere_shared SHARED $<TARGET_OBJECTS:cadmere_engine>)
add_library(Cadmere::shared ALIAS cadmere_shared)
set(cadmere_map ${PROJECT_SOURCE_DIR}/src/libcadmere.map)
set_target_properties(cadmere_shared PROPERTIES OUTPUT_NAME cadmere EXPORT_NAME cadmere
  VERSION ${PROJECT_VERSION}.0 SOVERSION ${CADMERE_SOVERSION} LINK_DEPENDS ${cadmere_map})
target_link_options(cadmere_shared PRIVATE -Wl,--version-script=${cadmere_map})
# Every symbol resolved at link time, except in the fuzz build, whose
# instrumented objects leave the fuzzer's run-time to the program.
if(NOT CADMERE_FUZZ)
  target_link_options(cadmere_shared PRIVATE -Wl,--no-undefined)
endif()
target_link_libraries(cadmere_shared PRIVATE $<TARGET_PROPERTY:cadmere_engine,LINK_LIBRARIES>)
target_include_directories(cadmere_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(cadmere_shared INTERFACE cxx_std_20)

install(TARGETS cadmere_shared EXPORT CadmereTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)

# cadmere.pc, finding its prefix from where it lies, so that an install
# under another prefix or DESTDIR holds a working file.
set(pc_up "")
string(REGEX MATCHALL "[^/]+" libdir_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(part IN LISTS libdir_parts)
  string(APPEND pc_up "/..")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/cadmere.pc.in ${CMAKE_BINARY_DIR}/package/cadmere.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/cadmere.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# The GStreamer element: ON needs Debian's libgstreamer1.0-dev; AUTO builds
# it where pkg-config finds GStreamer.
set(CADMERE_GSTREAMER AUTO CACHE STRING "Build the GStreamer element cadmerepulldown (ON, OFF or AUTO)")
if(CADMERE_GSTREAMER STREQUAL "AUTO")
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(CADMERE_GST_PROBE QUIET gstreamer-1.0>=1.20)
  endif()
  set(CADMERE_WITH_GSTREAMER ${CADMERE_GST_PROBE_FOUND})
else()
  set(CADMERE_WITH_GSTREAMER ${CADMERE_GSTREAMER})
endif()
if(CADMERE_WITH_GSTREAMER)
  add_subdirectory(${PROJECT_SOURCE_DIR}/src/gstreamer ${CMAKE_BINARY_DIR}/src/gstreamer)
endif()
