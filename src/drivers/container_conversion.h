// The container driver: Convert and Check for H.264 video in Matroska,
// MP4/MOV and MPEG-TS/M2TS, read and written through FFmpeg's libraries,
// and for an elementary stream written into a container. Builds without
// those libraries refuse containers (ContainersAvailable is false).
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "cadmere/cadmere.h"
#include "engine/file_kind.h"

namespace cadmere::detail {

bool ContainersAvailable();

// The input's kind is kind (Unknown: an elementary stream). The output's
// extension says its kind (OutputKindOfPath).
Result ConvertContainer(const std::filesystem::path& input, FileKind kind, const Options& options,
                        Frontend& frontend, const std::filesystem::path& output);
// The presentation times of the file's video track (the one converted),
// every frame's, in display order, in units of tb_num / tb_den seconds: read
// from the file in a pass of its own, the other tracks left unread.
struct TrackTimes {
  int track = -1;  // from 0
  int tb_num = 1, tb_den = 1;
  std::vector<int64_t> pts;
};
TrackTimes VideoPresentationTimes(const std::filesystem::path& path, FileKind kind);

StreamReport CheckContainer(const std::filesystem::path& input, FileKind kind, const Options& options,
                            Frontend& frontend);

}  // namespace cadmere::detail
