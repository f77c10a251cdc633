// Timestamps files of format v2: a "# timestamp format v2" line (or
// "# timecode format v2", as older tools write it), then the presentation
// time of every picture in display order, in milliseconds, one a line.
// Decimals are allowed (x264 writes six, scripts write what their floats
// print); blank lines and lines starting with '#' say nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/field_schedule.h"

namespace cadmere::detail {

struct TimestampsFileError {
  int64_t line = 0;   // from 1
  std::string found;  // the line as it was, shortened if long
  enum class Kind { kHeader, kOtherVersion, kNotATime, kTooLarge } kind = Kind::kNotATime;
};

struct TimestampsFile {
  PresentationTimes times;  // in nanoseconds
  std::optional<TimestampsFileError> error;
};

// The times of a file's text; an error stops at the first line that is
// wrong.
TimestampsFile ParseTimestampsFile(std::string_view text);

// "line 7: expected a time in milliseconds, found "4x2"".
std::string TimestampsErrorText(const TimestampsFileError& e);

// A timestamps file of format v2 with times: each to the nanosecond, in
// milliseconds with six decimals, as x264 writes them.
std::string TimestampsFileText(const PresentationTimes& times);

}  // namespace cadmere::detail
