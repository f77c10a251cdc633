#include "engine/timing_policy.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "engine/cadence_check.h"

namespace cadmere::detail {

namespace {

double StatedRate(const VuiParameters& v) {
  return v.num_units_in_tick ? double(v.time_scale) / (2.0 * double(v.num_units_in_tick)) : 0.0;
}

// The HRD counts its delays in ticks; they carry over only where a tick is
// half a frame of the input.
bool TickIsHalfAFrame(const SeqParameterSet& sps, const CadenceRate& r) {
  // Cross-multiplied in integers, so no rounding enters: for 24000/1001 film, a tick of 1001/48000
  // gives 1001 * 2 * 24000 = 48000 * 1001.
  const VuiParameters& v = sps.vui;
  return v.timing_info_present_flag &&
         uint64_t(v.num_units_in_tick) * 2 * r.frame_num == uint64_t(v.time_scale) * r.frame_den;
}

std::string FrameRateSentence(const Cadence& c) {
  std::string s = std::string("Stream's starting frame rate must be fixed ") + c.rates_text + " fps";
  if (std::string(c.name) != "32") s += std::string(" for --pulldown ") + c.name;
  return s + ".";
}

std::string Fill(std::string text, const char* key, const std::string& value) {
  const size_t at = text.find(key);
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// "a or b", "a, b or c".
std::string OneOf(const std::vector<std::string>& words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i)
    s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return s;
}

std::string RateArguments(const Cadence& c) {
  std::vector<std::string> rates;
  for (const CadenceRate& r : c.rates) rates.push_back(RateArgument(r));
  return OneOf(rates);
}

// What to do about an open rate, after what was found; declared_fps is the
// rate the user declared, if any, that the cadence does not take.
std::string Declare(const Cadence& c, const std::string& hint, double declared_fps) {
  std::string said;
  if (declared_fps > 0)
    said = " The rate declared, " + FpsText(declared_fps) + " fps, is not " +
           (c.rates.size() == 1 ? std::string(c.rates_text) : std::string("one of these")) + ".";
  return said + " If it is " + c.film_words + ", " + Fill(hint, "%s", RateArguments(c)) + ".";
}

// A rate stated but not marked fixed, which the cadence asked for does not
// take and others do: those cadences at that rate come first, as the rate
// is most likely what the stream says.
std::string OtherCadences(const Cadence& c, const VuiParameters& v, const cadmere::Options& o) {
  if (!v.num_units_in_tick || MatchRate(c, StatedRate(v))) return "";
  std::vector<std::string> names;
  const CadenceRate* rate = nullptr;
  for (const Cadence& other : Cadences()) {
    if (const CadenceRate* r = MatchRate(other, StatedRate(v))) {
      names.push_back(other.name);
      rate = r;
    }
  }
  if (!rate) return "";
  std::string said;
  if (o.fps > 0) said = " The rate declared, " + FpsText(o.fps) + " fps, is not " + c.rates_text + " fps.";
  return " The stream says " + RateText(v.time_scale, v.num_units_in_tick) + " fps without marking it fixed: " +
         Fill(Fill(o.cadence_fps_hint, "%c", OneOf(names)), "%s", RateArgument(*rate)) + "; if it really is " +
         c.film_words + ", " + Fill(o.fps_hint, "%s", RateArguments(c)) + "." + said;
}

}  // namespace

std::string FpsText(double fps) {
  char text[64];
  // The three decimals keep the stripping below away from the whole part: 30.000 shrinks to "30."
  // and then "30", 29.970 to "29.97".
  std::snprintf(text, sizeof text, "%.3f", fps);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string ClockText(double seconds) {
  const long long ms = (long long)(seconds * 1000.0 + 0.5);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

// num_units_in_tick must not be zero here; TimingRefusal has a separate sentence for that case.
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
  // A stated fixed rate outside the cadence gives nullptr even when the declared rate would match.
  if (sps.vui_parameters_present_flag && v.timing_info_present_flag && v.fixed_frame_rate_flag)
    return MatchRate(c, StatedRate(v));
  return MatchRate(c, declared_fps);
}

std::string SaidRate(const SeqParameterSet& sps) {
  const VuiParameters& v = sps.vui;
  if (!sps.vui_parameters_present_flag || !v.timing_info_present_flag) return "no timing";
  if (!v.num_units_in_tick) return "num_units_in_tick 0";
  return RateText(v.time_scale, v.num_units_in_tick) + " fps" + (v.fixed_frame_rate_flag ? "" : " (not fixed)");
}

std::optional<Stop> TimingRefusal(const SeqParameterSet& sps, const Cadence& c, const cadmere::Options& options) {
  const double declared_fps = options.fps;
  const std::string& hint = options.declare_fps_hint;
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
    const std::string others = OtherCadences(c, v, options);
    if (!others.empty()) return Refusal(FrameRateSentence(c) + others, "Warning");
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
  // In a VUI that was already there, the fields not set below keep their values, HRD parameters
  // included.
  VuiParameters& vui = sps.vui;
  vui.timing_info_present_flag = 1;
  vui.num_units_in_tick = rate.num_units_in_tick;
  vui.time_scale = rate.time_scale;
  vui.fixed_frame_rate_flag = 1;
  vui.pic_struct_present_flag = 1;
}

void ApplyFieldTiming(SeqParameterSet& sps, bool fixed) {
  ApplyPulldownTiming(sps, CadenceRate{0, 0, 1001, 60000});
  sps.vui.fixed_frame_rate_flag = fixed ? 1 : 0;
}

std::optional<CadenceRate> FlaggedRate(const SeqParameterSet& sps, const Cadence& c) {
  const VuiParameters& v = sps.vui;
  if (!sps.vui_parameters_present_flag || !v.timing_info_present_flag || !v.fixed_frame_rate_flag ||
      !v.pic_struct_present_flag || !v.num_units_in_tick || !v.time_scale)
    return std::nullopt;
  // One of the rates the cadences take (as x264's double and euro of 23.976
  // frames give 23.976), num/den frames a second, whose tick of half a frame
  // the SPS can hold (time_scale 2 * num, num_units_in_tick den).
  const auto taken = [](double fps) {
    for (const Cadence& any : Cadences())
      if (MatchRate(any, fps)) return true;
    return false;
  };
  const auto film = [&taken](uint64_t num, uint64_t den) -> std::optional<CadenceRate> {
    const uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (2 * num > UINT32_MAX || den > UINT32_MAX || !taken(double(num) / double(den))) return std::nullopt;
    return CadenceRate{uint32_t(num), uint32_t(den), 0, 0};
  };
  // x264's 6:4 keeps the ticks of the unflagged stream, two a film frame
  // (1001/48000 for 23.976).
  if (c.keeps_film_ticks && taken(StatedRate(v)))
    return film(v.time_scale, 2 * uint64_t(v.num_units_in_tick));
  // The pattern's pictures show its fields: a frame lasts fields / pictures
  // ticks.
  uint64_t fields = 0;
  for (int8_t ps : c.pattern) fields += uint64_t(FieldsShown(ps));
  return film(uint64_t(v.time_scale) * c.pattern.size(), uint64_t(v.num_units_in_tick) * fields);
}

// Sets no presence flags, so the SPS must already have a VUI with timing info, as one that
// FlaggedRate accepts does. A rate of 24000/1001 becomes a tick of 1001/48000.
void ApplyFilmTiming(SeqParameterSet& sps, const CadenceRate& rate) {
  VuiParameters& vui = sps.vui;
  vui.num_units_in_tick = rate.frame_den;
  vui.time_scale = 2 * rate.frame_num;
  vui.fixed_frame_rate_flag = 1;
  vui.pic_struct_present_flag = 0;
}

}  // namespace cadmere::detail
