// --check: one read of the file, the facts of its stream and its flags,
// and the verdicts Convert would give, converting and undoing.
#include <cmath>

#include "engine/cadence_check.h"
#include "engine/check_verdict.h"
#include "engine/conversion.h"
#include "engine/file_kind.h"
#include "engine/timing_policy.h"

namespace {

const char* KindName(FileKind kind) {
  switch (kind) {
    case FileKind::Mp4: return "mp4";
    case FileKind::Matroska: case FileKind::WebM: return "matroska";
    case FileKind::MpegTs: case FileKind::M2ts: return "mpeg-ts";
    case FileKind::H265: return "h265";
    case FileKind::Yuv4mpeg: return "yuv4mpeg";
    case FileKind::Empty: return "empty";
    case FileKind::Unknown: break;
  }
  return "unknown";
}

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

void Conversion::Check(cadmere::StreamReport& report) {
  checking_ = true;
  OpenInput();
  std::string foreign;
  const FileKind kind = SniffFileKind(foreign);
  if (kind != FileKind::Unknown) {
    report.kind = KindName(kind);
    report.convert = report.undo = foreign;
    return;
  }
  reader_.Start(in_);
  RunPass();
  std::fclose(in_);
  in_ = nullptr;
  plan_ = BuildPulldownPlan(log_, *cadence_);
  Describe(report);
  if (pictures_kept_ >= 0) {
    report.convert = kept_convert_;
    report.undo = kept_undo_;
  } else {
    CheckVerdicts(report.convert, report.undo);
  }
  CheckRates(report);
}

void Conversion::Describe(cadmere::StreamReport& report) const {
  const size_t n = size_t(log_.size());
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
    report.frame_mbs_only_flag = s.frame_mbs_only_flag != 0;
    report.vui_pic_struct_present_flag = s.vui_parameters_present_flag && v.pic_struct_present_flag;
    if (report.nal_hrd) report.nal_cpb_count = v.nal_hrd_parameters.cpb_cnt_minus1 + 1;
    if (report.vcl_hrd) report.vcl_cpb_count = v.vcl_hrd_parameters.cpb_cnt_minus1 + 1;
  }

  report.pictures = int64_t(n);
  report.pictures_kept = pictures_kept_ >= 0 ? pictures_kept_ : int64_t(n);
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  ShownPicStructs(shown, idr);
  // A picture without pic_struct takes a frame: two ticks of half a frame.
  const auto ticks = [](int v) { return v >= 0 ? FieldsShown(v) : 2; };
  // GOPs in display order, as a player seeks: from a picture it can start
  // at (an IDR picture or a recovery point) to the next.
  std::vector<uint8_t> starts_at(n, 0);
  for (size_t p = 0; p < n; ++p) {
    if (log_.idr[p]) ++report.idr_pictures;
    if (log_.idr[p] || picture_recovery_[p]) starts_at[size_t(plan_.display_position[p])] = 1;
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
  report.reorder_depth = ReorderDepth(plan_.display_position);

  // When each picture is shown, from the flags.
  std::vector<int64_t> ticks_before(n + 1, 0);
  for (size_t k = 0; k < n; ++k) ticks_before[k + 1] = ticks_before[k] + ticks(shown[k]);
  const auto at = [&](int64_t k) { return double(ticks_before[size_t(k)]) * tick; };
  report.duration = at(int64_t(n));
  report.frames_shown = (ticks_before[n] + 1) / 2;
  report.pic_struct_present = flagged_;
  if (flagged_) {
    const CadenceFinding found = NameCadence(shown, idr);
    report.cadence = found.name;
    for (int64_t k : found.breaks) {
      report.cadence_breaks.push_back(k);
      report.cadence_break_seconds.push_back(at(k));
    }
    for (size_t k = 0; k < n; ++k) {
      if (shown[k] >= 0) continue;
      if (report.pictures_without_flags++ == 0) {
        report.first_without_flags = int64_t(k);
        report.first_without_flags_seconds = at(int64_t(k));
      }
    }
  }
  for (uint8_t field : picture_field_) report.field_pictures = report.field_pictures || field;
  const int first = n ? shown[0] : -1;
  report.field_order = first == 1 || first == 3 || first == 5   ? "tff"
                       : first == 2 || first == 4 || first == 6 ? "bff"
                       : first < 0 && report.field_pictures     ? (first_field_bottom_ ? "bff" : "tff")
                                                                : "progressive";
  if (report.timing_info_present)
    report.fps = FractionText(report.time_scale, 2ull * report.num_units_in_tick);
  for (const HrdAccessUnit& u : access_units_.units())
    report.max_slices_per_picture = std::max<int64_t>(report.max_slices_per_picture, u.slices);
  // Only a check gathers the access units the buffer model runs on.
  if (checking_) report.hrd_check = CheckHrd(report);
}

void Conversion::CheckRates(cadmere::StreamReport& report) const {
  report.flagged_already = report.convert != "ok" && FlaggedAlready();
  if (!first_sps_) return;
  if (report.convert == "ok")
    if (const CadenceRate* rate = InputRate(*first_sps_, *cadence_, options_.fps))
      report.convert_fps = FractionText(rate->time_scale, 2ull * rate->num_units_in_tick);
  if (report.undo == "ok" && undo_cadence_ && !undo_timings_.empty())
    if (const std::optional<CadenceRate> rate = FlaggedRate(undo_timings_.front().Set(), *undo_cadence_))
      report.undo_fps = FractionText(rate->frame_num, rate->frame_den);
}

std::string Conversion::CheckHrd(const cadmere::StreamReport& report) const {
  if (!first_sps_ || !(report.nal_hrd || report.vcl_hrd)) return "none";
  const VuiParameters& v = first_sps_->vui;
  const HrdParameters& h = report.nal_hrd ? v.nal_hrd_parameters : v.vcl_hrd_parameters;
  HrdSchedule s;
  s.vcl = !report.nal_hrd;
  s.bit_rate = double(h.bit_rate_value_minus1[0] + 1.0) * std::ldexp(1.0, 6 + int(h.bit_rate_scale));
  s.cpb_size = double(h.cpb_size_value_minus1[0] + 1.0) * std::ldexp(1.0, 4 + int(h.cpb_size_scale));
  s.cbr = h.cbr_flag[0] != 0;
  s.low_delay = v.low_delay_hrd_flag != 0;
  if (report.timing_info_present && v.time_scale) s.tick = double(v.num_units_in_tick) / double(v.time_scale);
  return RunHrdModel(access_units_.units(), s, plan_.display_position).verdict;
}

void Conversion::CheckVerdicts(std::string& convert, std::string& undo) {
  convert = undo = "ok";
  // In the order Convert comes to them.
  try {
    DecideFlags();
    if (FlaggedAlready()) RefuseFlagged();
    if (pending_refusal_) throw *pending_refusal_;
    RefuseAfterAnalysis();
  } catch (const Stop& stop) {
    convert = stop.message;
  }
  try {
    RefuseUndo();
  } catch (const Stop& stop) {
    undo = stop.message;
  }
}
