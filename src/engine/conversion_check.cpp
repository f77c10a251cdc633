// --check: one read of the file, the facts of its stream and its flags,
// and the verdicts Convert would give, converting and undoing.
#include "engine/cadence_check.h"
#include "engine/conversion.h"
#include "engine/file_kind.h"

namespace {

}  // namespace

void Conversion::Report(cadmere::StreamReport& report) {
  const size_t n = size_t(pictures_logged_);
  report.kind = n ? "h264" : "unknown";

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

  report.pic_struct_present = flagged_;
  if (flagged_) {
    const CadenceFinding& found = Finding(shown, check_shown_idr_);
    report.cadence = found.name;
    // When each break is shown: the ticks of the pictures before it.
    double at = 0;
    size_t k = 0;
    for (int64_t b : found.breaks) {
      for (; k < size_t(b) && k < n; ++k) at += double(ticks(shown[k])) * tick;
      report.cadence_breaks.push_back(b);
      report.cadence_break_seconds.push_back(at);
    }
  }

  if (pictures_kept_ >= 0) {
    report.convert = kept_convert_;
    report.undo = kept_undo_;
  } else {
    CheckVerdicts(report.convert, report.undo);
  }
}

void Conversion::CheckVerdicts(std::string& convert, std::string& undo) {
  convert = undo = "ok";
  // In the order Convert comes to them.
  try {
    if (FlaggedAlready()) RefuseFlagged();
    if (pending_refusal_) throw *pending_refusal_;
    if (pictures_logged_ == 0 && bytes_in_ > 0) throw Refusal("No H.264 video found in the file");
  } catch (const Stop& stop) {
    convert = stop.message;
  }
  try {
    RefuseUndo();
  } catch (const Stop& stop) {
    undo = stop.message;
  }
}
