// seq_parameter_set_data() with its VUI and HRD parameters, described once
// and walked by SyntaxReader or SyntaxWriter (bitstream/syntax.h).
#pragma once
#include "bitstream/syntax.h"
#include "paramsets/scaling_list_syntax.h"
#include "paramsets/sps.h"

namespace cadmere::detail {

// Walks the elements of an SPS in coded order through a walker that either reads or writes them,
// so that both directions share one description. The fields go in by reference, and each condition
// tests a field walked before it; moving a call therefore changes the bitstream format.
// seq_parameter_set_data() is the entry; it calls scaling_list() for each list present and
// vui_parameters() at the end, which calls hrd_parameters() for the NAL and the VCL set. Elements
// whose condition fails are not walked and their fields keep what they held, so reading should
// start from a fresh struct if the defaults are to stand for them.
template <class RW>
void hrd_parameters(RW& rw, HrdParameters& h) {
  // The upper bound matches the 32 entries of the arrays below. The loop runs up to and including
  // this value, so 0 still means one entry.
  rw.ue("cpb_cnt_minus1", h.cpb_cnt_minus1, 0, kMaxCpbCount - 1);
  rw.u("bit_rate_scale", 4, h.bit_rate_scale);
  rw.u("cpb_size_scale", 4, h.cpb_size_scale);
  for (uint32_t i = 0; i <= h.cpb_cnt_minus1 && rw.ok(); ++i) {
    rw.ue("bit_rate_value_minus1", h.bit_rate_value_minus1[i]);
    rw.ue("cpb_size_value_minus1", h.cpb_size_value_minus1[i]);
    rw.flag("cbr_flag", h.cbr_flag[i]);
  }
  // These four lengths are coded once, after the loop, and serve all its entries. The first three
  // are stored less one, so 23 means 24 bits; time_offset_length is the length itself.
  rw.u("initial_cpb_removal_delay_length_minus1", 5, h.initial_cpb_removal_delay_length_minus1);
  rw.u("cpb_removal_delay_length_minus1", 5, h.cpb_removal_delay_length_minus1);
  rw.u("dpb_output_delay_length_minus1", 5, h.dpb_output_delay_length_minus1);
  rw.u("time_offset_length", 5, h.time_offset_length);
}

template <class RW>
void vui_parameters(RW& rw, VuiParameters& v) {
  rw.flag("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    rw.u("aspect_ratio_idc", 8, v.aspect_ratio_idc);
    // 255 is Extended_SAR in H.264: the ratio is coded as a width and a height instead of being
    // looked up by number.
    if (v.aspect_ratio_idc == 255) {
      rw.u("sar_width", 16, v.sar_width);
      rw.u("sar_height", 16, v.sar_height);
    }
  }
  rw.flag("overscan_info_present_flag", v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) rw.flag("overscan_appropriate_flag", v.overscan_appropriate_flag);
  rw.flag("video_signal_type_present_flag", v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    rw.u("video_format", 3, v.video_format);
    rw.flag("video_full_range_flag", v.video_full_range_flag);
    rw.flag("colour_description_present_flag", v.colour_description_present_flag);
    // This flag is nested in the video signal group. Without it the three colour fields stay at 2,
    // which H.264 defines as unspecified.
    if (v.colour_description_present_flag) {
      rw.u("colour_primaries", 8, v.colour_primaries);
      rw.u("transfer_characteristics", 8, v.transfer_characteristics);
      rw.u("matrix_coefficients", 8, v.matrix_coefficients);
    }
  }
  rw.flag("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    rw.ue("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field, 0, 5);
    rw.ue("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field, 0, 5);
  }
  rw.flag("timing_info_present_flag", v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    // Both values take the full 32 bits. A frame lasts two ticks in the usual case, so 1 unit with
    // a time_scale of 50 means 25 frames a second.
    rw.u("num_units_in_tick", 32, v.num_units_in_tick);
    rw.u("time_scale", 32, v.time_scale);
    rw.flag("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
  }
  rw.flag("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) hrd_parameters(rw, v.nal_hrd_parameters);
  rw.flag("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) hrd_parameters(rw, v.vcl_hrd_parameters);
  // One flag is coded for both HRDs together, and none when neither is present. Walking it under
  // any other condition would shift each later element by a bit.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
    rw.flag("low_delay_hrd_flag", v.low_delay_hrd_flag);
  rw.flag("pic_struct_present_flag", v.pic_struct_present_flag);
  rw.flag("bitstream_restriction_flag", v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    rw.flag("motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
    rw.ue("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom, 0, 16);
    rw.ue("max_bits_per_mb_denom", v.max_bits_per_mb_denom, 0, 16);
    // The two lengths are exponents, in quarter luma samples: 15 allows vectors up to about 32768
    // quarters, or 8192 samples.
    rw.ue("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal, 0, 16);
    rw.ue("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical, 0, 16);
    rw.ue("max_num_reorder_frames", v.max_num_reorder_frames, 0, 16);
    rw.ue("max_dec_frame_buffering", v.max_dec_frame_buffering, 0, 16);
  }
}

// seq_parameter_set_data() of a profile whose syntax SpsSyntaxKnown knows;
// of any other profile only profile_idc is walked. Reading leaves the
// walker at the rbsp_trailing_bits().
template <class RW>
void seq_parameter_set_data(RW& rw, SeqParameterSet& s) {
  rw.u("profile_idc", 8, s.profile_idc);
  // Stopping here leaves the level, the id and all the rest as the struct held them, so a caller
  // has to check the profile before using them.
  if (!SpsSyntaxKnown(s.profile_idc)) return;
  rw.flag("constraint_set0_flag", s.constraint_set0_flag);
  rw.flag("constraint_set1_flag", s.constraint_set1_flag);
  rw.flag("constraint_set2_flag", s.constraint_set2_flag);
  rw.flag("constraint_set3_flag", s.constraint_set3_flag);
  rw.flag("constraint_set4_flag", s.constraint_set4_flag);
  rw.flag("constraint_set5_flag", s.constraint_set5_flag);
  rw.u("reserved_zero_2bits", 2, s.reserved_zero_2bits);
  rw.u("level_idc", 8, s.level_idc);
  // The range matches the 32 entries of ParamSetTables, where this id is the index.
  rw.ue("seq_parameter_set_id", s.seq_parameter_set_id, 0, kMaxSpsId);
  // Profiles 66, 77 and 88 skip this block. In a fresh struct chroma_format_idc then stays 1
  // (4:2:0), the value CroppedSize() works with.
  if (SpsCarriesChromaFormat(s.profile_idc)) {
    rw.ue("chroma_format_idc", s.chroma_format_idc, 0, 3);
    if (s.chroma_format_idc == 3) {
      // One bit with two meanings, kept in two fields so that CroppedSize() does not take a colour
      // transform for separate planes.
      if (s.profile_idc == 144)
        rw.flag("residual_colour_transform_flag", s.residual_colour_transform_flag);
      else
        rw.flag("separate_colour_plane_flag", s.separate_colour_plane_flag);
    }
    // The range 0 to 6 stands for 8 to 14 bits a sample.
    rw.ue("bit_depth_luma_minus8", s.bit_depth_luma_minus8, 0, 6);
    rw.ue("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8, 0, 6);
    rw.flag("lossless_qpprime_y_zero_flag", s.lossless_qpprime_y_zero_flag);
    rw.flag("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      // The early High 4:4:4 syntax has no lists for the 8x8 chroma blocks.
      const int lists = (s.chroma_format_idc != 3 || s.profile_idc == 144) ? 8 : 12;
      for (int i = 0; i < lists && rw.ok(); ++i) {
        rw.flag("seq_scaling_list_present_flag", s.seq_scaling_list_present_flag[i]);
        // Lists 0 to 5 are for 4x4 blocks and have 16 coefficients, the later ones are for 8x8
        // blocks and have 64. A list may end early: a first delta of -8 gives (8 - 8 + 256) % 256
        // = 0, so scaling_list() stops after one element, which in H.264 selects the default list.
        if (s.seq_scaling_list_present_flag[i]) scaling_list(rw, s.delta_scale[i], i < 6 ? 16 : 64);
      }
    }
  }
  // The bound gives frame_num 4 to 16 bits, so MaxFrameNum in the order count code is at most
  // 65536.
  rw.ue("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4, 0, 12);
  // Type 2 takes neither branch below: its order count follows from frame_num alone, with nothing
  // more coded here.
  rw.ue("pic_order_cnt_type", s.pic_order_cnt_type, 0, 2);
  if (s.pic_order_cnt_type == 0) {
    rw.ue("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4, 0, 12);
  } else if (s.pic_order_cnt_type == 1) {
    rw.flag("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
    rw.se("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
    rw.se("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
    // The bound is the size of offset_for_ref_frame, which the loop below indexes. 0 is valid and
    // codes no offsets.
    rw.ue("num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle, 0,
          kMaxRefFramesInPocCycle);
    for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle && rw.ok(); ++i)
      rw.se("offset_for_ref_frame", s.offset_for_ref_frame[i]);
  }
  rw.ue("max_num_ref_frames", s.max_num_ref_frames, 0, 16);
  rw.flag("gaps_in_frame_num_value_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  rw.ue("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  rw.ue("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  rw.flag("frame_mbs_only_flag", s.frame_mbs_only_flag);
  // Switching between frame and field macroblocks exists only where fields are allowed; otherwise
  // the flag is not coded.
  if (!s.frame_mbs_only_flag) rw.flag("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  rw.flag("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  rw.flag("frame_cropping_flag", s.frame_cropping_flag);
  // The offsets are in crop units, not samples; CroppedSize() scales them by chroma format and
  // field coding.
  if (s.frame_cropping_flag) {
    rw.ue("frame_crop_left_offset", s.frame_crop_left_offset);
    rw.ue("frame_crop_right_offset", s.frame_crop_right_offset);
    rw.ue("frame_crop_top_offset", s.frame_crop_top_offset);
    rw.ue("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  rw.flag("vui_parameters_present_flag", s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) vui_parameters(rw, s.vui);
}

}  // namespace cadmere::detail
