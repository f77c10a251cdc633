/*
 * Reads the VUI part of an SPS, with its HRD parameters, into the SPS structure. Pass 1 checks the
 * frame rate and records in Run what the stream contains; the writing pass goes through the same
 * fields but first overwrites the timing values and pic_struct_present_flag in the bitstream
 * itself. Each read must follow the syntax order exactly, because the reader's bit position
 * decides where the next overwrite lands.
 */
#include <cmath>

#include "engine/frontend.h"
#include "engine/run_state.h"
#include "paramsets/sps.h"

// The rate is time_scale over twice num_units_in_tick, as a tick lasts one field: 48000 / (2 *
// 1001) is about 23.976 and passes, 48 / (2 * 1) is 24 and fails. A zero num_units_in_tick gives
// infinity or NaN, which isfinite rejects.
bool FrameRateAccepted(uint32_t time_scale, uint32_t num_units_in_tick, uint32_t fixed_frame_rate_flag) {
  const double rate = double(time_scale) / (2.0 * double(num_units_in_tick));
  if (!fixed_frame_rate_flag || !std::isfinite(rate)) return false;
  return rate >= 23.975 && rate <= 23.977;
}

int ParseHRD(BitReader& br, HrdParams& hrd) {
  hrd.cpb_cnt_minus1 = ReadUE("VUI: cpb_cnt_minus1", br);
  hrd.bit_rate_scale = ReadBits(4, "VUI: bit_rate_scale", br);
  hrd.cpb_size_scale = ReadBits(4, "VUI: cpb_size_scale", br);
  // The index is 64 bits wide so that the loop can end even when cpb_cnt_minus1 is the largest
  // 32-bit value.
  for (uint64_t SchedSelIdx = 0; SchedSelIdx <= hrd.cpb_cnt_minus1; ++SchedSelIdx) {
    // An entry beyond the arrays that does not move the position means that the data has run out;
    // without this test a huge count would keep the loop spinning.
    const int32_t before = br.bit_pos;
    const uint32_t bit_rate = ReadUE("VUI: bit_rate_value_minus1", br);
    const uint32_t cpb_size = ReadUE("VUI: cpb_size_value_minus1", br);
    const uint32_t cbr = ReadFlag("VUI: cbr_flag", br);
    // Schedules beyond kMaxSchedules are read but not stored, so that the length fields after the
    // loop are still found at their right place.
    if (SchedSelIdx < kMaxSchedules) {
      hrd.bit_rate_value_minus1[SchedSelIdx] = bit_rate;
      hrd.cpb_size_value_minus1[SchedSelIdx] = cpb_size;
      hrd.cbr_flag[SchedSelIdx] = cbr;
    } else if (br.bit_pos == before) {
      break;  // surplus schedules are read on only while data lasts
    }
  }
  // The first three lengths are stored minus one, so 5 bits express 1 to 32 bits;
  // time_offset_length is stored as it is, and 0 means that the field is absent.
  hrd.initial_cpb_removal_delay_length_minus1 = ReadBits(5, "VUI: initial_cpb_removal_delay_length_minus1", br);
  hrd.cpb_removal_delay_length_minus1 = ReadBits(5, "VUI: cpb_removal_delay_length_minus1", br);
  hrd.dpb_output_delay_length_minus1 = ReadBits(5, "VUI: dpb_output_delay_length_minus1", br);
  hrd.time_offset_length = ReadBits(5, "VUI: time_offset_length", br);
  return 0;
}

namespace {

// Pass 2 overwrites a field in the unit's own RBSP just before it is read.
void Overwrite(BitReader& br, uint32_t value, int n) {
  // The write goes to br.bit_pos without moving it, so the read that follows returns the new
  // value. The field keeps its width and no later bit shifts. The buffer behind br.data has to be
  // writable despite its const type.
  if (Run.WritingPass)
    WriteBitsInPlace(const_cast<uint8_t*>(br.data), br.bit_pos, value, br.byte_len, n);
}

}  // namespace

int ParseVUI(BitReader& br, SeqParset& sps) {
  VuiParams& vui = sps.vui;
  if (!sps.vui_parameters_present_flag) StopWithError("Stream must contain VUI parameters.", "Error");
  // A group whose presence flag is 0 is not read, and its members in vui keep the values they had
  // on entry.
  vui.aspect_ratio_info_present_flag = ReadFlag("VUI: aspect_ratio_info_present_flag", br);
  if (vui.aspect_ratio_info_present_flag) {
    vui.aspect_ratio_idc = ReadBits(8, "VUI: aspect_ratio_idc", br);
    // The value 255 is Extended_SAR: the ratio follows as explicit width and height.
    if (vui.aspect_ratio_idc == 255) {
      vui.sar_width = ReadBits(16, "VUI: sar_width", br);
      vui.sar_height = ReadBits(16, "VUI: sar_height", br);
    }
  }
  vui.overscan_info_present_flag = ReadFlag("VUI: overscan_info_present_flag", br);
  if (vui.overscan_info_present_flag)
    vui.overscan_appropriate_flag = ReadFlag("VUI: overscan_appropriate_flag", br);
  vui.video_signal_type_present_flag = ReadFlag("VUI: video_signal_type_present_flag", br);
  if (vui.video_signal_type_present_flag) {
    vui.video_format = ReadBits(3, "VUI: video_format", br);
    vui.video_full_range_flag = ReadFlag("VUI: video_full_range_flag", br);
    vui.color_description_present_flag = ReadFlag("VUI: color_description_present_flag", br);
    if (vui.color_description_present_flag) {
      vui.colour_primaries = ReadBits(8, "VUI: colour_primaries", br);
      vui.transfer_characteristics = ReadBits(8, "VUI: transfer_characteristics", br);
      vui.matrix_coefficients = ReadBits(8, "VUI: matrix_coefficients", br);
    }
  }
  vui.chroma_loc_info_present_flag = ReadFlag("VUI: chroma_loc_info_present_flag", br);
  if (vui.chroma_loc_info_present_flag) {
    vui.chroma_sample_loc_type_top_field = ReadUE("VUI: chroma_sample_loc_type_top_field", br);
    vui.chroma_sample_loc_type_bottom_field = ReadUE("VUI: chroma_sample_loc_type_bottom_field", br);
  }
  vui.timing_info_present_flag = ReadFlag("VUI: timing_info_present_flag", br);
  // The overwrites below need the timing fields to exist already, since adding them would shift
  // the rest of the unit.
  if (!vui.timing_info_present_flag) StopWithError("Stream must contain VUI timing info.", "Error");
  // Together the three overwrites declare a fixed 60000 / (2 * 1001), about 29.97 frames per
  // second.
  Overwrite(br, 1001, 32);
  vui.num_units_in_tick = ReadBits(32, "VUI: num_units_in_tick", br);
  Overwrite(br, 60000, 32);
  vui.time_scale = ReadBits(32, "VUI: time_scale", br);
  Overwrite(br, 1, 1);
  vui.fixed_frame_rate_flag = ReadFlag("VUI: fixed_frame_rate_flag", br);
  // Checked in pass 1 only: in the writing pass the values just read are the overwritten ones, and
  // 29.97 would fail.
  if (!Run.WritingPass &&
      !FrameRateAccepted(vui.time_scale, vui.num_units_in_tick, vui.fixed_frame_rate_flag))
    StopWithError("Stream's starting frame rate must be fixed 23.976 fps.", "Warning");
  vui.nal_hrd_parameters_present_flag = ReadFlag("VUI: nal_hrd_parameters_present_flag", br);
  if (vui.nal_hrd_parameters_present_flag) {
    if (!Run.WritingPass) Run.HrdPresent = 1;
    ParseHRD(br, vui.nal_hrd_parameters);
  }
  vui.vcl_hrd_parameters_present_flag = ReadFlag("VUI: vcl_hrd_parameters_present_flag", br);
  if (vui.vcl_hrd_parameters_present_flag) {
    if (!Run.WritingPass) Run.HrdPresent = 1;
    ParseHRD(br, vui.vcl_hrd_parameters);
  }
  // low_delay_hrd_flag is coded once for both HRD structures, and only if at least one is there.
  if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag)
    vui.low_delay_hrd_flag = ReadFlag("VUI: low_delay_hrd_flag", br);
  Overwrite(br, 1, 1);
  vui.pic_struct_present_flag = ReadFlag("VUI: pic_struct_present_flag   ", br);
  // Recorded in pass 1 only, as the writing pass would read back its own 1. ParsePicTiming uses
  // the recorded value to tell whether the stream's own payloads hold a pic_struct.
  if (!Run.WritingPass) Run.StreamPicStructFlag = int(vui.pic_struct_present_flag);
  vui.bitstream_restriction_flag = ReadFlag("VUI: bitstream_restriction_flag", br);
  if (vui.bitstream_restriction_flag) {
    vui.motion_vectors_over_pic_boundaries_flag = ReadFlag("VUI: motion_vectors_over_pic_boundaries_flag", br);
    vui.max_bytes_per_pic_denom = ReadUE("VUI: max_bytes_per_pic_denom", br);
    vui.max_bits_per_mb_denom = ReadUE("VUI: max_bits_per_mb_denom", br);
    vui.log2_max_mv_length_horizontal = ReadUE("VUI: log2_max_mv_length_horizontal", br);
    vui.log2_max_mv_length_vertical = ReadUE("VUI: log2_max_mv_length_vertical", br);
    vui.num_reorder_frames = ReadUE("VUI: num_reorder_frames", br);
    vui.max_dec_frame_buffering = ReadUE("VUI: max_dec_frame_buffering", br);
  }
  return 0;
}
