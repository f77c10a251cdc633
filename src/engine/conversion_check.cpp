// --check: one read of the file, the facts of its stream and its flags,
// and the verdicts Convert would give, converting and undoing.
#include "engine/cadence_check.h"
#include "engine/conversion.h"
#include "engine/file_kind.h"

namespace {

const char* KindName(FileKind kind) {
  switch (kind) {
    case FileKind::Mp4: return "mp4";
    case FileKind::Matroska: case FileKind::WebM: return "matroska";
    case FileKind::MpegTs: case FileKind::M2ts: return "mpeg-ts";
    case FileKind::H265: return "h265";
    case FileKind::Unknown: break;
  }
  return "unknown";
}

// Picture size after cropping (H.264 7.4.2.1.1).
void PictureSize(const SeqParameterSet& s, uint32_t& width, uint32_t& height) {
  const bool mono_or_planes = s.chroma_format_idc == 0 || s.separate_colour_plane_flag;
  const uint32_t sub_width = s.chroma_format_idc == 3 ? 1 : 2;
  const uint32_t sub_height = s.chroma_format_idc == 1 ? 2 : 1;
  const uint32_t crop_x = mono_or_planes ? 1 : sub_width;
  const uint32_t crop_y = (mono_or_planes ? 1 : sub_height) * (2 - s.frame_mbs_only_flag);
  width = (s.pic_width_in_mbs_minus1 + 1) * 16;
  height = (2 - s.frame_mbs_only_flag) * (s.pic_height_in_map_units_minus1 + 1) * 16;
  if (s.frame_cropping_flag) {
    width -= crop_x * (s.frame_crop_left_offset + s.frame_crop_right_offset);
    height -= crop_y * (s.frame_crop_top_offset + s.frame_crop_bottom_offset);
  }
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

  // The verdicts, in the order Convert comes to them.
  try {
    DecideFlags();
    if (FlaggedAlready()) RefuseFlagged();
    if (pending_refusal_) throw *pending_refusal_;
    RefuseAfterAnalysis();
  } catch (const Stop& stop) {
    report.convert = stop.message;
  }
  try {
    RefuseUndo();
  } catch (const Stop& stop) {
    report.undo = stop.message;
  }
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
    PictureSize(s, report.width, report.height);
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
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  ShownPicStructs(shown, idr);
  // A picture without pic_struct takes a frame: two ticks of half a frame.
  const auto ticks = [](int v) { return v >= 0 ? FieldsShown(v) : 2; };
  int64_t gop_pictures = 0, gop_fields = 0;
  for (size_t p = 0; p <= n; ++p) {
    const bool starts = p == n || log_.idr[p] || picture_recovery_[p];
    if (p < n && log_.idr[p]) ++report.idr_pictures;
    if (starts && gop_pictures) {
      if (gop_pictures > report.longest_gop_pictures) {
        report.longest_gop_pictures = gop_pictures;
        report.longest_gop_fields = gop_fields;
      }
      gop_pictures = gop_fields = 0;
    }
    if (p < n) {
      ++gop_pictures;
      gop_fields += ticks(picture_timing_[p]);
    }
  }
  report.longest_gop_seconds = double(report.longest_gop_fields) * tick;
  report.reorder_depth = ReorderDepth(plan_.display_position);

  report.pic_struct_present = flagged_;
  if (flagged_) {
    const CadenceFinding found = NameCadence(shown);
    report.cadence = found.name;
    std::vector<double> at(n + 1, 0);
    for (size_t k = 0; k < n; ++k) at[k + 1] = at[k] + double(ticks(shown[k])) * tick;
    for (int64_t k : found.breaks) {
      report.cadence_breaks.push_back(k);
      report.cadence_break_seconds.push_back(at[size_t(k)]);
    }
  }
}
