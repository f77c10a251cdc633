// What the container driver reckons besides the pictures' own times
// (those are PictureClock's, cadmere/picture_times.h): the output's kind by
// its name, a film frame's length in the cadence's fields, and the frame
// rate a container states by its frames' durations.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cadence.h"

namespace cadmere::detail {

// The kind of file an output is written as.
enum class OutputKind { Elementary, Matroska, Mp4, Mov, MpegTs, M2ts };

// By the output's extension: ".264", ".h264", ".avc", ".es" and any other
// an elementary stream; ".mkv"; ".mp4", ".m4v"; ".mov"; ".ts"; ".m2ts",
// ".mts" (the letters' case ignored).
OutputKind OutputKindOfPath(const std::filesystem::path& path);
// Whether the name's extension is one of the containers'.
bool NamesContainer(const std::filesystem::path& path);
// "Matroska", "MP4", "MOV", "MPEG-TS", "M2TS", "an elementary stream".
const char* OutputKindName(OutputKind kind);

// The fields a picture of the cadence shows on average, as sum / count over
// its pattern (undoing: 2 / 1).
struct FieldsPerPicture {
  int64_t sum = 2, count = 1;
};
FieldsPerPicture AverageFields(const Cadence* cadence, bool undo);
// Fields shown by a picture of this pic_struct (-1: a frame, 2).
int FieldsOfPicStruct(int pic_struct);

// The rate a container states for a stream by its frames' durations.
struct ContainerRate {
  bool found = false;     // every frame lasts the same at one of the cadence's rates
  double fps = 0;         // then that rate
  // Else the distinct durations found, as milliseconds ("41.7 ms, 50 ms"),
  // the first five named and the others counted ("... and 3 others").
  std::string durations;
  // Every frame lasts the same, to the container's rounding, whatever the
  // rate (29.97 in Matroska: 33 and 34 ms): false for a track whose rate
  // changes, film and video mixed.
  bool constant = false;
};
// pts: the presentation times of the track's frames, in units of
// tb_num / tb_den seconds, in any order; tolerance: how far in those units a
// duration may be from the rate's (the container's rounding).
ContainerRate RateOfDurations(std::vector<int64_t> pts, int tb_num, int tb_den, int64_t tolerance,
                              const Cadence& cadence);

}  // namespace cadmere::detail
