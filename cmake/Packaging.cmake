# Install rules beyond the programs themselves, and the packages CPack makes:
# natively a Debian package of the command-line program, and from the MinGW
# build a zip of the Windows programs. Every package says PROJECT_VERSION.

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
  # The package holds the program, its manual page and its docs: the
  # library and its CMake package (component development) stay out.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL runtime)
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
