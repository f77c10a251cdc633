# Matroska, MP4 and MPEG-TS through FFmpeg's libraries, where the build has
# them (not the Windows build): the container driver joins the engine
# library, linked by full paths so that the installed package needs no
# pkg-config target.
# The times and kinds of containers are pure functions, in every build.
target_sources(cadmere_engine PRIVATE drivers/container_times.cpp)
if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(CADMERE_LIBAV QUIET libavformat libavcodec libavutil)
  endif()
endif()
if(CADMERE_LIBAV_FOUND)
  target_sources(cadmere_engine PRIVATE drivers/container_conversion.cpp)
  target_compile_definitions(cadmere_engine PRIVATE CADMERE_CONTAINERS=1)
  target_include_directories(cadmere_engine SYSTEM PRIVATE ${CADMERE_LIBAV_INCLUDE_DIRS})
  target_link_libraries(cadmere_engine PRIVATE ${CADMERE_LIBAV_LINK_LIBRARIES})
  message(STATUS "Containers: Matroska, MP4 and MPEG-TS through libavformat ${CADMERE_LIBAV_libavformat_VERSION}")
else()
  message(STATUS "Containers: refused (no libavformat, libavcodec and libavutil)")
endif()
