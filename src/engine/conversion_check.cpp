// --check: one read of the file, the facts of its stream and its flags,
// and the verdicts Convert would give, converting and undoing.
#include "engine/cadence_check.h"
#include "engine/conversion.h"
#include "engine/file_kind.h"

namespace {

// The most pictures decoded before one and shown after it.
int64_t ReorderDepth(const std::vector<int32_t>& display) {
  const size_t n = display.size();
  std::vector<int64_t> tree(n + 1, 0);  // earlier pictures by display position
  int64_t deepest = 0;
  for (size_t i = 0; i < n; ++i) {
    int64_t shown_before = 0;
    for (size_t k = size_t(display[i]) + 1; k > 0; k -= k & (~k + 1)) shown_before += tree[k];
    deepest = std::max<int64_t>(deepest, int64_t(i) - shown_before);
    for (size_t k = size_t(display[i]) + 1; k <= n; k += k & (~k + 1)) ++tree[k];
  }
  return deepest;
}

}  // namespace

void Conversion::Report(cadmere::StreamReport& report) {
  const size_t n = check_display_.size();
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
  // GOPs in display order, as a player seeks: from a picture it can start
  // at (an IDR picture or a recovery point) to the next.
  std::vector<uint8_t> starts_at(n, 0);
  for (size_t p = 0; p < n; ++p) {
    if (check_idr_[p]) ++report.idr_pictures;
    if (check_idr_[p] || check_recovery_[p]) starts_at[size_t(check_display_[p])] = 1;
  }
  int64_t gop_pictures = 0, gop_fields = 0;
  for (size_t k = 0; k <= n; ++k) {
    if ((k == n || starts_at[k]) && gop_pictures) {
      if (gop_pictures > report.longest_gop_pictures) {
        report.longest_gop_pictures = gop_pictures;
        report.longest_gop_fields = gop_fields;
      }
      gop_pictures = gop_fields = 0;
    }
    if (k < n) {
      ++gop_pictures;
      gop_fields += ticks(shown[k]);
    }
  }
  report.longest_gop_seconds = double(report.longest_gop_fields) * tick;
  report.reorder_depth = ReorderDepth(check_display_);

  report.pic_struct_present = flagged_;
  if (flagged_) {
    const CadenceFinding found = NameCadence(shown, check_shown_idr_);
    report.cadence = found.name;
    std::vector<double> at(n + 1, 0);
    for (size_t k = 0; k < n; ++k) at[k + 1] = at[k] + double(ticks(shown[k])) * tick;
    for (int64_t k : found.breaks) {
      report.cadence_breaks.push_back(k);
      report.cadence_break_seconds.push_back(at[size_t(k)]);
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
