// --check: one read of the file, the facts of its stream and its flags,
// and the verdicts Convert would give, converting and undoing.
#include <algorithm>
#include <cmath>

#include "engine/cadence_check.h"
#include "engine/cadence_stretches.h"
#include "engine/check_verdict.h"
#include "engine/conversion.h"
#include "engine/timing_policy.h"
#include "engine/file_kind.h"

namespace cadmere::detail {

namespace {

// A declared rate as a fraction: one of 1001 where it is one (23.976 is
// 24000/1001), else to the thousandth.
void DeclaredRate(double fps, int64_t& num, int64_t& den) {
  // 23.976 gives 23.99998, within 0.001 of 24, and so becomes 24000/1001; 25 gives 25.025 and
  // falls through to 25000/1000.
  const double thousands = fps * 1001.0 / 1000.0;
  if (std::fabs(thousands - std::round(thousands)) < 1e-3) {
    num = int64_t(std::llround(thousands)) * 1000;
    den = 1001;
  } else {
    num = int64_t(std::llround(fps * 1000.0));
    den = 1000;
  }
}

}  // namespace

// shown_at holds the ticks before each picture and one last entry, the end of the stream, which
// gets no display time of its own.
void Conversion::DisplayTimes(cadmere::StreamReport& report, const std::vector<int64_t>& shown_at) const {
  // Every tick is num_units_in_tick / time_scale; without timing, a frame
  // (two ticks) of the declared rate.
  int64_t unit = 0, timescale = 0;
  if (report.timing_info_present && report.time_scale && report.num_units_in_tick) {
    unit = report.num_units_in_tick;
    timescale = report.time_scale;
  } else if (options_.fps > 0) {
    int64_t num = 0, den = 0;
    DeclaredRate(options_.fps, num, den);
    // A tick is half a frame, so the time scale is doubled: 24000/1001 gives unit 1001 and time
    // scale 48000, and a frame of two ticks lasts 2002/48000 s.
    unit = den;
    timescale = 2 * num;
  }
  if (!timescale) return;
  report.display_timescale = timescale;
  // On an empty vector size() - 1 would wrap to a huge count; the loop tests k + 1 for the same
  // reason.
  report.display_times.reserve(shown_at.empty() ? 0 : shown_at.size() - 1);
  for (size_t k = 0; k + 1 < shown_at.size(); ++k) report.display_times.push_back(shown_at[k] * unit);
}

// Describe blanks the verdicts at its end, so they are set after it, and CheckRates comes last
// because it reads them. CheckVerdicts also leaves in undo_cadence_ the cadence from which
// CheckRates derives the undone rate.
void Conversion::Report(cadmere::StreamReport& report) {
  Describe(report);
  if (pictures_kept_ >= 0) {
    report.convert = kept_convert_;
    report.undo = kept_undo_;
  } else {
    CheckVerdicts(report.convert, report.undo);
  }
  CheckRates(report);
}

void Conversion::Describe(cadmere::StreamReport& report) {
  const size_t n = size_t(pictures_logged_);
  report.kind = n ? "h264" : "unknown";

  // Stays 0 without usable timing, so durations in seconds come out as 0 while the counts of
  // pictures, fields and frames still hold.
  double tick = 0;  // seconds
  if (first_sps_) {
    const SeqParameterSet& s = *first_sps_;
    const VuiParameters& v = s.vui;
    report.have_sps = true;
    report.profile_idc = s.profile_idc;
    report.level_idc = s.level_idc;
    report.profile = ProfileName(s);
    report.level = LevelName(s);
    report.cropping_valid = CroppedSize(s, report.width, report.height);
    report.chroma_format_idc = s.chroma_format_idc;
    report.bit_depth_luma = s.bit_depth_luma_minus8 + 8;
    report.bit_depth_chroma = s.bit_depth_chroma_minus8 + 8;
    report.timing_info_present = s.vui_parameters_present_flag && v.timing_info_present_flag;
    if (report.timing_info_present) {
      report.num_units_in_tick = v.num_units_in_tick;
      report.time_scale = v.time_scale;
      report.fixed_frame_rate_flag = v.fixed_frame_rate_flag;
      if (v.time_scale) tick = double(v.num_units_in_tick) / double(v.time_scale);
    }
    report.nal_hrd = s.vui_parameters_present_flag && v.nal_hrd_parameters_present_flag;
    report.vcl_hrd = s.vui_parameters_present_flag && v.vcl_hrd_parameters_present_flag;
    report.frame_mbs_only_flag = s.frame_mbs_only_flag != 0;
    report.vui_pic_struct_present_flag = s.vui_parameters_present_flag && v.pic_struct_present_flag;
    if (report.nal_hrd) report.nal_cpb_count = v.nal_hrd_parameters.cpb_cnt_minus1 + 1;
    if (report.vcl_hrd) report.vcl_cpb_count = v.vcl_hrd_parameters.cpb_cnt_minus1 + 1;
  }

  report.pictures = int64_t(n);
  report.pictures_kept = pictures_kept_ >= 0 ? pictures_kept_ : int64_t(n);
  const std::vector<int8_t>& shown = shown_;
  // A picture without pic_struct takes a frame: two ticks of half a frame.
  const auto ticks = [](int v) { return v >= 0 ? FieldsShown(v) : 2; };
  report.idr_pictures = check_idr_pictures_;
  CloseGop();
  report.longest_gop_pictures = longest_gop_pictures_;
  report.longest_gop_fields = longest_gop_fields_;
  report.longest_gop_seconds = double(report.longest_gop_fields) * tick;
  report.reorder_depth = reorder_depth_;

  // When each picture is shown, from the flags.
  int64_t ticks_total = 0;
  for (int8_t v : shown) ticks_total += ticks(v);
  report.duration = double(ticks_total) * tick;
  report.frames_shown = (ticks_total + 1) / 2;
  report.pic_struct_present = flagged_;
  // The ticks before each picture is shown, and after the last.
  std::vector<int64_t> shown_at;
  if (flagged_ || options_.display_times) {
    shown_at.reserve(n + 1);
    shown_at.push_back(0);
    // Running sums, one more than there are pictures: ticks of 3, 2, 3, 2 give 0, 3, 5, 8, 10.
    for (int8_t v : shown) shown_at.push_back(shown_at.back() + ticks(v));
  }
  if (flagged_) {
    // shown must stay a reference to shown_: Finding compares addresses, and once a check has read
    // its whole input it stores the result for RefuseFlagged and RefuseUndo to reuse. A copy would
    // have the cadence named again.
    const CadenceFinding& found = Finding(shown, check_shown_idr_);
    report.cadence = found.name;
    std::vector<int64_t> breaks = found.breaks;
    // Film and video in one stream: named by its stretches, and broken only
    // where the field parity is.
    std::vector<CadenceStretch> stretches = NameStretches(shown, shown_at, tick);
    if (MixesCadences(stretches, found)) {
      report.cadence = "mixed";
      breaks = ParityBreaks(shown);
      for (CadenceStretch& s : stretches)
        report.stretches.push_back(
            cadmere::Stretch{s.name, StretchWords(s.name), s.first, s.end, s.from, s.to});
    }
    for (int64_t b : breaks) {
      report.cadence_breaks.push_back(b);
      // The clamp keeps the index within shown_at, whose entry n is the end of the last picture.
      report.cadence_break_seconds.push_back(double(shown_at[size_t(std::min<int64_t>(b, int64_t(n)))]) * tick);
    }
    int64_t before = 0;
    for (size_t j = 0; j < n; ++j) {
      // The count is 0 before the increment at the first such picture alone, so position and time
      // are recorded once while the count goes on.
      if (shown[j] < 0 && report.pictures_without_flags++ == 0) {
        report.first_without_flags = int64_t(j);
        report.first_without_flags_seconds = double(before) * tick;
      }
      before += ticks(shown[j]);
    }
  }
  report.field_pictures = any_field_;
  // The first picture shown decides for the whole stream. pic_struct 1, 3 and 5 begin with a top
  // field, 2, 4 and 6 with a bottom field; 0, 7 and 8 are whole frames and give progressive.
  // Without a pic_struct, field pictures go by first_field_bottom_.
  const int first = n ? shown[0] : -1;
  report.field_order = first == 1 || first == 3 || first == 5   ? "tff"
                       : first == 2 || first == 4 || first == 6 ? "bff"
                       : first < 0 && report.field_pictures     ? (first_field_bottom_ ? "bff" : "tff")
                                                                : "progressive";
  if (report.timing_info_present)
    report.fps = FractionText(report.time_scale, 2ull * report.num_units_in_tick);
  if (options_.display_times) DisplayTimes(report, shown_at);
  report.max_slices_per_picture = max_slices_per_picture_;
  // Only a check gathers the access units the buffer model runs on.
  if (checking_) report.hrd_check = CheckHrd(report);
  report.convert = report.undo = report.verdict = "";
}

void Conversion::CheckRates(cadmere::StreamReport& report) const {
  report.flagged_already = report.convert != "ok" && FlaggedAlready();
  if (!first_sps_) return;
  if (report.convert == "ok" && rate_from_times_)
    report.convert_fps = "30000/1001";  // 59.94 fields a second
  else if (report.convert == "ok")
    if (const CadenceRate* rate = InputRate(*first_sps_, *cadence_, options_.fps))
      report.convert_fps = FractionText(rate->time_scale, 2ull * rate->num_units_in_tick);
  // The rate told is that of the first SPS timing logged; where FlaggedRate finds none, undo_fps
  // is left alone.
  if (report.undo == "ok" && undo_cadence_ && !sps_timings_.empty())
    if (const std::optional<CadenceRate> rate = FlaggedRate(sps_timings_.front().Set(), *undo_cadence_))
      report.undo_fps = FractionText(rate->frame_num, rate->frame_den);
}

std::string Conversion::CheckHrd(const cadmere::StreamReport& report) const {
  if (!first_sps_ || !(report.nal_hrd || report.vcl_hrd)) return "none";
  const VuiParameters& v = first_sps_->vui;
  // The NAL parameters win where both kinds are present. Just the first schedule, index 0, is run,
  // even where cpb_cnt_minus1 announces more.
  const HrdParameters& h = report.nal_hrd ? v.nal_hrd_parameters : v.vcl_hrd_parameters;
  HrdSchedule s;
  s.vcl = !report.nal_hrd;
  // The coded value plus one is scaled by a power of two: 15624 with scale 0 is 15625 * 64 =
  // 1000000 bits a second. Adding 1.0 makes the sum a double, so the largest coded value cannot
  // wrap to 0.
  s.bit_rate = double(h.bit_rate_value_minus1[0] + 1.0) * std::ldexp(1.0, 6 + int(h.bit_rate_scale));
  s.cpb_size = double(h.cpb_size_value_minus1[0] + 1.0) * std::ldexp(1.0, 4 + int(h.cpb_size_scale));
  s.cbr = h.cbr_flag[0] != 0;
  s.low_delay = v.low_delay_hrd_flag != 0;
  if (report.timing_info_present && v.time_scale) s.tick = double(v.num_units_in_tick) / double(v.time_scale);
  return RunHrdModel(access_units_.units(), s, check_display_).verdict;
}

// Turns what the refusal methods throw into text. Two try blocks keep the directions apart: a
// stream refused for converting because it is flagged may still be ok to undo.
void Conversion::CheckVerdicts(std::string& convert, std::string& undo) {
  convert = undo = "ok";
  // In the order Convert comes to them.
  try {
    // RefuseFlagged throws on every path, so a flagged stream is told as flagged even when another
    // refusal is pending. The pending one is the first that came, since Refuse stores it during a
    // check and keeps it.
    if (FlaggedAlready()) RefuseFlagged();
    if (pending_refusal_) throw *pending_refusal_;
    if (pictures_logged_ == 0 && bytes_in_ > 0) throw Refusal("No H.264 video found in the file");
    if (rate_from_times_) RefuseCount();
  } catch (const Stop& stop) {
    convert = stop.message;
  }
  try {
    // During a check this judges the flags of the whole stream and returns before follow_ is set
    // up.
    RefuseUndo();
  } catch (const Stop& stop) {
    undo = stop.message;
  }
}

}  // namespace cadmere::detail
