/*
 * Tells an output's kind from its extension, averages the fields a cadence shows per picture, and
 * finds the frame rate a track's presentation times amount to. The functions keep no state between
 * calls. RateOfDurations sorts its own copy of the times, holds the gaps between neighbours
 * against one candidate rate and against their own average, and spells out the distinct gaps as
 * text when the candidate does not fit.
 */
#include "drivers/container_times.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace cadmere::detail {

namespace {

std::string LowerExtension(const std::filesystem::path& path) {
  std::string e = path.extension().string();
  // tolower is undefined for a negative char, which a byte above 127 can be, hence the cast.
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

OutputKind OutputKindOfPath(const std::filesystem::path& path) {
  const std::string e = LowerExtension(path);
  if (e == ".mkv") return OutputKind::Matroska;
  if (e == ".mp4" || e == ".m4v") return OutputKind::Mp4;
  if (e == ".mov") return OutputKind::Mov;
  if (e == ".ts") return OutputKind::MpegTs;
  if (e == ".m2ts" || e == ".mts") return OutputKind::M2ts;
  return OutputKind::Elementary;
}

bool NamesContainer(const std::filesystem::path& path) { return OutputKindOfPath(path) != OutputKind::Elementary; }

const char* OutputKindName(OutputKind kind) {
  switch (kind) {
    case OutputKind::Matroska: return "Matroska";
    case OutputKind::Mp4: return "MP4";
    case OutputKind::Mov: return "MOV";
    case OutputKind::MpegTs: return "MPEG-TS";
    case OutputKind::M2ts: return "M2TS";
    case OutputKind::Elementary: break;
  }
  return "an elementary stream";
}

int FieldsOfPicStruct(int pic_struct) {
  switch (pic_struct) {
    case 1: case 2: return 1;
    case 5: case 6: return 3;
    case 7: return 4;
    case 8: return 6;
    default: return 2;
  }
}

FieldsPerPicture AverageFields(const Cadence* cadence, bool undo) {
  FieldsPerPicture f;
  if (undo || !cadence || cadence->pattern.empty()) return f;
  // The default 2 / 1 must be cleared before summing. A pattern of 5, 3, 6, 4 gives 3 + 2 + 3 + 2
  // = 10 fields over 4 pictures, 2.5 each.
  f.sum = 0;
  for (const int8_t p : cadence->pattern) f.sum += FieldsOfPicStruct(p);
  f.count = int64_t(cadence->pattern.size());
  return f;
}

ContainerRate RateOfDurations(std::vector<int64_t> pts, int tb_num, int tb_den, int64_t tolerance,
                              const Cadence& cadence) {
  ContainerRate out;
  std::sort(pts.begin(), pts.end());
  // One time has no duration, so everything stays at its default: no rate, not constant, no
  // durations named.
  if (pts.size() < 2 || tb_num <= 0 || tb_den <= 0) return out;
  const double span = double(pts.back() - pts.front()) * tb_num / tb_den;
  const double fps = span > 0 ? double(pts.size() - 1) / span : 0;
  const CadenceRate* rate = MatchRate(cadence, std::round(fps * 1000) / 1000);
  // The rate nearest the average, with every duration within the
  // container's rounding of it.
  const CadenceRate* near = nullptr;
  for (const CadenceRate& r : cadence.rates)
    if (std::fabs(fps - double(r.frame_num) / r.frame_den) < 0.01 * fps) near = &r;
  if (!rate) rate = near;
  std::set<int64_t> distinct;
  bool even = rate != nullptr;
  for (size_t i = 1; i < pts.size(); ++i) {
    const int64_t d = pts[i] - pts[i - 1];
    distinct.insert(d);
    if (rate) {
      // The rate's frame length in time base units, seldom whole: 24000/1001 in milliseconds gives
      // 41.708, so gaps of 41 and 42 both pass with a tolerance of 1. The 1e-6 below absorbs
      // floating-point error at the limit.
      const double ideal = double(rate->frame_den) * tb_den / (double(rate->frame_num) * tb_num);
      if (std::fabs(double(d) - ideal) > double(tolerance) + 1e-6) even = false;
    }
  }
  // Constant: every duration within the rounding of the average.
  out.constant = true;
  // Needs no cadence rate, so a steady track at an unlisted rate still counts as constant.
  const double average = double(pts.back() - pts.front()) / double(pts.size() - 1);
  for (size_t i = 1; i < pts.size() && out.constant; ++i)
    out.constant = std::fabs(double(pts[i] - pts[i - 1]) - average) <= double(tolerance) + 1e-6;
  if (even) {
    out.found = true;
    out.fps = double(rate->frame_num) / double(rate->frame_den);
    return out;
  }
  // A few, the track's others counted: a long file of mixed rates has many.
  constexpr size_t kNamed = 5;
  size_t named = 0;
  for (const int64_t d : distinct) {
    // The set is ordered, so the five shortest are named. With eight distinct durations the sixth
    // turn adds " and 3 others" and stops.
    if (named++ == kNamed) {
      out.durations += " and " + std::to_string(distinct.size() - kNamed) + " others";
      break;
    }
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.4g ms", double(d) * tb_num * 1000.0 / tb_den);
    if (!out.durations.empty()) out.durations += ", ";
    out.durations += ms;
  }
  return out;
}

}  // namespace cadmere::detail
