#include "engine/timing_policy.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr char kFrameRate[] = "Stream's starting frame rate must be fixed 23.976 fps.";

bool InWindow(double rate) { return std::isfinite(rate) && rate >= 23.975 && rate <= 23.977; }

// The HRD counts its delays in ticks; they carry over only where a tick is
// half a 23.976 frame.
bool HrdTickIsHalfAFrame(const SeqParameterSet& sps) {
  const VuiParameters& v = sps.vui;
  return v.timing_info_present_flag && uint64_t(v.num_units_in_tick) * 48000 == uint64_t(v.time_scale) * 1001;
}

}  // namespace

bool FrameRateAccepted(uint32_t time_scale, uint32_t num_units_in_tick, uint32_t fixed_frame_rate_flag) {
  if (!fixed_frame_rate_flag) return false;
  return InWindow(double(time_scale) / (2.0 * double(num_units_in_tick)));
}

bool DeclaredRateAccepted(double fps) { return InWindow(fps); }

std::string RateText(uint32_t time_scale, uint32_t num_units_in_tick) {
  if (num_units_in_tick == 0) return "no frame rate (num_units_in_tick 0)";
  const double rate = double(time_scale) / (2.0 * double(num_units_in_tick));
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", rate);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::optional<Stop> TimingRefusal(const SeqParameterSet& sps, double declared_fps, const std::string& hint) {
  const VuiParameters& v = sps.vui;
  const bool declared = DeclaredRateAccepted(declared_fps);
  const bool hrd = sps.vui_parameters_present_flag &&
                   (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag);
  const std::string declare = " If it is 23.976 film, " + hint + ".";
  if (!sps.vui_parameters_present_flag) {
    if (!declared) return Refusal(std::string("Stream must contain VUI parameters.") + declare);
    return std::nullopt;
  }
  if (!v.timing_info_present_flag) {
    if (!declared) return Refusal(std::string("Stream must contain VUI timing info.") + declare);
  } else if (v.fixed_frame_rate_flag) {
    if (!FrameRateAccepted(v.time_scale, v.num_units_in_tick, 1))
      return Refusal(std::string(kFrameRate) + " The stream says " + RateText(v.time_scale, v.num_units_in_tick) +
                         " fps.",
                     "Warning");
    return std::nullopt;
  } else if (!declared) {
    return Refusal(std::string(kFrameRate) +
                       " The stream does not mark its frame rate fixed (FFmpeg's libx264 and HandBrake write it so)." +
                       declare,
                   "Warning");
  }
  // The rate is declared: the delays of an HRD carry over only in ticks of
  // half a 23.976 frame.
  if (hrd && !HrdTickIsHalfAFrame(sps)) {
    const std::string base =
        v.timing_info_present_flag
            ? "its time base is " + std::to_string(v.num_units_in_tick) + "/" + std::to_string(v.time_scale)
            : "it gives no time base";
    return Refusal("The stream has HRD parameters, but " + base +
                   ", not half a 23.976 frame (1001/48000), so its buffer delays cannot be carried over. Encode it "
                   "again at a fixed 23.976 fps, or without HRD parameters.");
  }
  return std::nullopt;
}

std::string UndoTimingProblem(const SeqParameterSet& sps) {
  const VuiParameters& v = sps.vui;
  if (!sps.vui_parameters_present_flag) return "Stream must contain VUI parameters.";
  if (!v.timing_info_present_flag) return "Stream must contain VUI timing info.";
  // The ratio is what counts: 2002/120000 is 1001/60000 too.
  const bool fields_2997 = uint64_t(v.num_units_in_tick) * 60000 == uint64_t(v.time_scale) * 1001;
  if (!fields_2997 || !v.fixed_frame_rate_flag || !v.pic_struct_present_flag)
    return "The stream's timing is not that of 3:2 pulldown (fixed 29.97 fps, num_units_in_tick / time_scale = "
           "1001/60000, with pic_struct): it says " +
           std::to_string(v.num_units_in_tick) + "/" + std::to_string(v.time_scale) +
           (v.fixed_frame_rate_flag ? ", fixed" : ", not fixed") +
           (v.pic_struct_present_flag ? "" : ", without pic_struct") + ".";
  return "";
}

void ApplyFilmTiming(SeqParameterSet& sps) {
  VuiParameters& vui = sps.vui;
  vui.num_units_in_tick = 1001;
  vui.time_scale = 48000;
  vui.fixed_frame_rate_flag = 1;
  vui.pic_struct_present_flag = 0;
}

void ApplyPulldownTiming(SeqParameterSet& sps) {
  if (!sps.vui_parameters_present_flag) {
    // A VUI of its own with timing and pic_struct, and nothing else.
    sps.vui_parameters_present_flag = 1;
    sps.vui = VuiParameters();
  }
  VuiParameters& vui = sps.vui;
  vui.timing_info_present_flag = 1;
  vui.num_units_in_tick = 1001;
  vui.time_scale = 60000;
  vui.fixed_frame_rate_flag = 1;
  vui.pic_struct_present_flag = 1;
}
