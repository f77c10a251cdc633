#!/usr/bin/env bash
# The native build and its test suite (unit tests and end-to-end runs).
set -euo pipefail
root=${CADMERE_ROOT:?}
"$root/scripts/deps.sh" cmake g++ make googletest libgtest-dev x264 ffmpeg \
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav \
  python3 pkg-config libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libavformat-dev libavcodec-dev \
  libavutil-dev mkvtoolnix
# The default build type's code (debug information does not change it) with
# line tables alone, which is what reports name lines by, in three quarters
# of the time; configure another folder for a debugger's view of variables.
cmake -S "$root" -B "$root/build" -DCADMERE_TESTS=ON -DCADMERE_GSTREAMER=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$root/build" -j "$(nproc)"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"
