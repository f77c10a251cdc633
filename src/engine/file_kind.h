// What a file that is not an H.264 elementary stream is, from its first
// bytes: the containers, the other codec and the raw video that people
// take for one, and an empty file (what a failed encode leaves).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace cadmere::detail {

enum class FileKind { Unknown, Mp4, Matroska, WebM, MpegTs, M2ts, H265, Yuv4mpeg, Empty };

// Unknown for anything else, an H.264 stream included; Empty for size 0.
FileKind DetectFileKind(const uint8_t* head, size_t size);
// The refusal for such a file, naming it as given and how to take the
// video out (a command for the shell, with the names quoted as it needs),
// or that there is none; "-" is standard input, whose video goes to
// standard output.
std::string ForeignFileMessage(FileKind kind, const std::filesystem::path& input);

// Bytes DetectFileKind looks at, at most.
constexpr size_t kFileKindHead = 4096;

// How a report names the kind: "mp4", "matroska", "mpeg-ts", "h265", or
// "unknown" (an H.264 stream is told by its pictures).
const char* FileKindReportName(FileKind kind);

}  // namespace cadmere::detail
