#include "engine/timing_policy.h"

#include <cmath>
#include <cstdio>

namespace {

double StatedRate(const VuiParameters& v) {
  return v.num_units_in_tick ? double(v.time_scale) / (2.0 * double(v.num_units_in_tick)) : 0.0;
}

// The HRD counts its delays in ticks; they carry over only where a tick is
// half a frame of the input.
bool TickIsHalfAFrame(const SeqParameterSet& sps, const CadenceRate& r) {
  const VuiParameters& v = sps.vui;
  return v.timing_info_present_flag &&
         uint64_t(v.num_units_in_tick) * 2 * r.frame_num == uint64_t(v.time_scale) * r.frame_den;
}

std::string FrameRateSentence(const Cadence& c) {
  std::string s = std::string("Stream's starting frame rate must be fixed ") + c.rates_text + " fps";
  if (std::string(c.name) != "32") s += std::string(" for --pulldown ") + c.name;
  return s + ".";
}

// What to do about an open rate, after what was found; declared_fps is the
// rate the user declared, if any, that the cadence does not take.
std::string Declare(const Cadence& c, const std::string& hint, double declared_fps) {
  std::string rates;
  for (const CadenceRate& r : c.rates) rates += (rates.empty() ? "" : " or ") + RateArgument(r);
  std::string how = hint;
  const size_t at = how.find("%s");
  if (at != std::string::npos) how.replace(at, 2, rates);
  const std::string film = std::string(c.name) == "32" ? "23.976 film" : std::string("at ") + c.rates_text + " fps";
  std::string said;
  if (declared_fps > 0)
    said = " The rate declared, " + FpsText(declared_fps) + " fps, is not " +
           (c.rates.size() == 1 ? std::string(c.rates_text) : std::string("one of these")) + ".";
  return said + " If it is " + film + ", " + how + ".";
}

}  // namespace

std::string FpsText(double fps) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", fps);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string RateText(uint32_t time_scale, uint32_t num_units_in_tick) {
  return FpsText(double(time_scale) / (2.0 * double(num_units_in_tick)));
}

std::optional<std::string> UnusedRateNote(const SeqParameterSet& sps, double declared_fps, const std::string& name) {
  const VuiParameters& v = sps.vui;
  if (declared_fps <= 0 || !sps.vui_parameters_present_flag || !v.timing_info_present_flag ||
      !v.fixed_frame_rate_flag || v.num_units_in_tick == 0)
    return std::nullopt;
  const double stated = StatedRate(v);
  if (std::fabs(stated - declared_fps) < 0.001) return std::nullopt;
  std::string text = name;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, FpsText(declared_fps));
  return text + " is not used: the stream states a fixed rate of its own, " + FpsText(stated) + " fps.";
}

const CadenceRate* InputRate(const SeqParameterSet& sps, const Cadence& c, double declared_fps) {
  const VuiParameters& v = sps.vui;
  if (sps.vui_parameters_present_flag && v.timing_info_present_flag && v.fixed_frame_rate_flag)
    return MatchRate(c, StatedRate(v));
  return MatchRate(c, declared_fps);
}

std::optional<Stop> TimingRefusal(const SeqParameterSet& sps, const Cadence& c, double declared_fps,
                                  const std::string& hint) {
  const VuiParameters& v = sps.vui;
  const CadenceRate* declared = MatchRate(c, declared_fps);
  const bool hrd = sps.vui_parameters_present_flag &&
                   (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag);
  if (!sps.vui_parameters_present_flag) {
    if (!declared) return Refusal("Stream must contain VUI parameters." + Declare(c, hint, declared_fps));
    return std::nullopt;
  }
  if (!v.timing_info_present_flag) {
    if (!declared) return Refusal("Stream must contain VUI timing info." + Declare(c, hint, declared_fps));
  } else if (v.fixed_frame_rate_flag) {
    if (!MatchRate(c, StatedRate(v))) {
      const std::string says = v.num_units_in_tick == 0 ? " The stream's num_units_in_tick is 0."
                                                        : " The stream says " + RateText(v.time_scale, v.num_units_in_tick) +
                                                              " fps.";
      return Refusal(FrameRateSentence(c) + says, "Warning");
    }
    return std::nullopt;
  } else if (!declared) {
    return Refusal(FrameRateSentence(c) +
                       " The stream does not mark its frame rate fixed (FFmpeg's libx264 writes it so, and HandBrake "
                       "at a variable frame rate)." +
                       Declare(c, hint, declared_fps),
                   "Warning");
  }
  // The rate is declared: the delays of an HRD carry over only in ticks of
  // half a frame.
  if (hrd && !TickIsHalfAFrame(sps, *declared)) {
    const std::string base =
        v.timing_info_present_flag
            ? "its time base is " + std::to_string(v.num_units_in_tick) + "/" + std::to_string(v.time_scale)
            : "it gives no time base";
    return Refusal("The stream has HRD parameters, but " + base + ", not half a " +
                   RateText(2 * declared->frame_num, declared->frame_den) + " frame (" +
                   std::to_string(declared->frame_den) + "/" + std::to_string(2 * declared->frame_num) +
                   "), so its buffer delays cannot be carried over. Encode it again at a fixed rate, or without HRD "
                   "parameters.");
  }
  return std::nullopt;
}

void ApplyPulldownTiming(SeqParameterSet& sps, const CadenceRate& rate) {
  if (!sps.vui_parameters_present_flag) {
    // A VUI of its own with timing and pic_struct, and nothing else.
    sps.vui_parameters_present_flag = 1;
    sps.vui = VuiParameters();
  }
  VuiParameters& vui = sps.vui;
  vui.timing_info_present_flag = 1;
  vui.num_units_in_tick = rate.num_units_in_tick;
  vui.time_scale = rate.time_scale;
  vui.fixed_frame_rate_flag = 1;
  vui.pic_struct_present_flag = 1;
}

const CadenceRate* FlaggedRate(const SeqParameterSet& sps, const Cadence& c) {
  const VuiParameters& v = sps.vui;
  if (!sps.vui_parameters_present_flag || !v.timing_info_present_flag || !v.fixed_frame_rate_flag ||
      !v.pic_struct_present_flag)
    return nullptr;
  // The ratio is what counts: 2002/120000 is 1001/60000 too.
  for (const CadenceRate& r : c.rates)
    if (uint64_t(v.num_units_in_tick) * r.time_scale == uint64_t(v.time_scale) * r.num_units_in_tick) return &r;
  // x264's frame repetition at 23.976 keeps the ticks of the unflagged
  // stream, two a film frame.
  if (std::string(c.name) == "64" && uint64_t(v.num_units_in_tick) * 48000 == uint64_t(v.time_scale) * 1001)
    return &c.rates.front();
  return nullptr;
}

void ApplyFilmTiming(SeqParameterSet& sps, const CadenceRate& rate) {
  VuiParameters& vui = sps.vui;
  vui.num_units_in_tick = rate.frame_den;
  vui.time_scale = 2 * rate.frame_num;
  vui.fixed_frame_rate_flag = 1;
  vui.pic_struct_present_flag = 0;
}
