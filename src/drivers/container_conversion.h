// The container driver: Convert and Check for H.264 video in Matroska,
// MP4/MOV and MPEG-TS/M2TS, read and written through FFmpeg's libraries,
// and for an elementary stream written into a container. Builds without
// those libraries refuse containers (ContainersAvailable is false).
#pragma once
#include <filesystem>

#include "cadmere/cadmere.h"
#include "engine/file_kind.h"

namespace cadmere::detail {

bool ContainersAvailable();

// The input's kind is kind (Unknown: an elementary stream). The output's
// extension says its kind (OutputKindOfPath).
Result ConvertContainer(const std::filesystem::path& input, FileKind kind, const Options& options,
                        Frontend& frontend, const std::filesystem::path& output);
StreamReport CheckContainer(const std::filesystem::path& input, FileKind kind, const Options& options,
                            Frontend& frontend);

}  // namespace cadmere::detail
