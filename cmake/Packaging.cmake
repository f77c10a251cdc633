# Install rules beyond the programs themselves, and the packages CPack makes:
# natively the Debian packages (the command-line program; the shared
# library; its development files), and from the MinGW build a zip of the
# Windows programs. Every package says PROJECT_VERSION.

set(CPACK_PACKAGE_NAME cadmere)
set(CPACK_PACKAGE_VENDOR "The Cadmere developers")
set(CPACK_PACKAGE_CONTACT "The Cadmere developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3:2 pulldown flags for 23.976 fps H.264 elementary streams")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The zip: one folder holding the dialog, the command-line program, the
  # README as a text file and the licence, for unzipping and double-clicking.
  # Only the component below goes in, so the folder stays flat.
  set(cadmere_dialog_target "")
  get_property(ui_targets DIRECTORY ${CMAKE_SOURCE_DIR}/src/ui PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS ui_targets)
    get_target_property(type ${t} TYPE)
    get_target_property(name ${t} OUTPUT_NAME)
    if(NOT name)
      set(name ${t})
    endif()
    if(type STREQUAL "EXECUTABLE" AND name STREQUAL "cadmere")
      set(cadmere_dialog_target ${t})
    endif()
  endforeach()
  if(NOT cadmere_dialog_target)
    message(FATAL_ERROR "Packaging: src/ui defines no executable named cadmere (cadmere.exe)")
  endif()

  configure_file(${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/package/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS ${cadmere_dialog_target} cadmere RUNTIME DESTINATION . COMPONENT windows)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${CMAKE_BINARY_DIR}/package/LICENSE.txt
          DESTINATION . COMPONENT windows)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME Cadmere-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL windows)
else()
  # The manual page, with the version put into its title line.
  set(man_source ${CMAKE_SOURCE_DIR}/docs/cadmere.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_source})
  file(READ ${man_source} man_text)
  string(REGEX REPLACE "(\n\\.TH CADMERE 1 [^\n]*)\"Cadmere\"" "\\1\"Cadmere ${PROJECT_VERSION}\"" man_versioned "${man_text}")
  if(man_versioned STREQUAL man_text)
    message(FATAL_ERROR "Packaging: no title line with \"Cadmere\" found in docs/cadmere.1")
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/cadmere.1 CONTENT "${man_versioned}" @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/cadmere.1 DESTINATION share/man/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/cadmere RENAME copyright)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # One package a component, as Debian splits a library: cadmere holds the
  # program (linked with the static library), its manual page and its docs;
  # libcadmereN the shared library, named after its SONAME; libcadmere-dev
  # the headers, the static library, the link to the shared one, the CMake
  # package and cadmere.pc.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  set(CPACK_COMPONENTS_ALL runtime library development)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME cadmere)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libcadmere${CADMERE_SOVERSION})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcadmere-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # The library package tells dpkg-shlibdeps of programs built against it
  # which package brings libcadmere.so.N, and runs ldconfig.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/libcadmere${CADMERE_SOVERSION} RENAME copyright
          COMPONENT library)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/libcadmere-dev RENAME copyright
          COMPONENT development)
  # The GStreamer element, where this build makes it: the plugin links the
  # shared library of the same version and GStreamer's core.
  if(TARGET gstcadmere)
    list(APPEND CPACK_COMPONENTS_ALL gstreamer)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-cadmere)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SHLIBDEPS OFF)
    string(JOIN ", " CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "libcadmere${CADMERE_SOVERSION} (= ${PROJECT_VERSION})"
           "libgstreamer1.0-0 (>= 1.20)" libglib2.0-0 libc6 libstdc++6)
    set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "GStreamer element cadmerepulldown
The element cadmerepulldown flags an H.264 byte stream inside a GStreamer
pipeline for 3:2 pulldown (or another cadence, or undoes it), each access
unit a buffer timed on its fields, for a muxer to take directly. Licence: MIT.")
    install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/gstreamer1.0-cadmere RENAME copyright
            COMPONENT gstreamer)
  endif()
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libcadmere${CADMERE_SOVERSION} (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Cadmere's engine as a shared library (libcadmere.so.${CADMERE_SOVERSION})")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
      "Headers, static library, CMake package and pkg-config file of Cadmere's engine")
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "${CPACK_COMPONENT_LIBRARY_DESCRIPTION}
The C++ engine behind the cadmere program, for programs, plugins and bindings:
it flags an H.264 elementary stream for 3:2 pulldown without changing a coded
picture. Licence: MIT.")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION}
What a C++ program needs to build against libcadmere: cadmere/cadmere.h,
cadmere/stream.h and cadmere/picture_times.h, find_package(Cadmere) and
pkg-config cadmere. Licence: MIT.")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Cadmere developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Cadmere turns an H.264 (AVC) Annex B elementary stream coded at 23.976
frames per second into one that players show at 29.97 frames per second by
3:2 pulldown, by flagging alone: it rewrites the VUI timing of every sequence
parameter set and gives every picture a picture-timing SEI message. No coded
picture changes. Licence: MIT.")
  # The program needs only the C and C++ runtime; dpkg-shlibdeps finds their
  # versions, and without it the three packages are named plainly.
  find_program(CADMERE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(CADMERE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()

include(CPack)
