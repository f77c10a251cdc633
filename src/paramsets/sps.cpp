#include "paramsets/sps.h"

#include <cstring>
#include <memory>
#include <new>

#include "annexb/emulation.h"
#include "engine/frontend.h"

SeqParset SpsTable[kSpsTableSize];
SeqParset* ActiveSPS = nullptr;
SeqParset* LastStoredSPS = nullptr;

namespace {

const uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigZag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool IsAcceptedProfile(uint32_t p) {
  switch (p) {
    case 44: case 66: case 77: case 83: case 86: case 88:
    case 100: case 110: case 122: case 144: case 244:
      return true;
    default:
      return false;
  }
}

bool CarriesChromaFormat(uint32_t p) { return p != 66 && p != 77 && p != 88; }

// Profiles of the current syntax: separate_colour_plane_flag where the early
// High 4:4:4 syntax has residue_transform_flag, and 12 scaling lists for 4:4:4.
bool CurrentHigh444Syntax(uint32_t p) { return p == 44 || p == 244; }

}  // namespace

int ParseScalingList(BitReader& br, int32_t* list, int size, uint32_t& useDefaultScalingMatrixFlag) {
  int32_t lastScale = 8, nextScale = 8;
  const uint8_t* scanTable = size == 16 ? kZigZag4x4 : kZigZag8x8;
  for (int j = 0; j < size; ++j) {
    const int scan = scanTable[j];
    if (nextScale != 0) {
      const int32_t delta_scale = ReadSE("   : delta_sl   ", br);
      nextScale = int32_t((int64_t(lastScale) + delta_scale + 256) % 256);
      useDefaultScalingMatrixFlag = (scan == 0 && nextScale == 0) ? 1 : 0;
    }
    list[scan] = nextScale != 0 ? nextScale : lastScale;
    lastScale = list[scan];
  }
  return 0;
}

int ParseSPS(BitReader& br, SeqParset& sps) {
  sps.profile_idc = ReadBits(8, "SPS: profile_idc", br);
  if (!IsAcceptedProfile(sps.profile_idc)) return 0;
  sps.constrained_set0_flag = ReadFlag("SPS: constrained_set0_flag", br);
  sps.constrained_set1_flag = ReadFlag("SPS: constrained_set1_flag", br);
  sps.constrained_set2_flag = ReadFlag("SPS: constrained_set2_flag", br);
  sps.constrained_set3_flag = ReadFlag("SPS: constrained_set3_flag", br);
  ReadBits(4, "SPS: reserved_zero_4bits", br);
  sps.level_idc = ReadBits(8, "SPS: level_idc", br);
  sps.seq_parameter_set_id = ReadUE("SPS: seq_parameter_set_id", br);
  if (sps.seq_parameter_set_id >= kSpsTableSize) {
    // Not a set this stream can use: leave it unparsed, unstored and unchanged.
    ReportWarning("Sequence Parameter Set with invalid ID %u ignored\n", sps.seq_parameter_set_id);
    return 0;
  }

  sps.chroma_format_idc = 1;
  sps.bit_depth_luma_minus8 = 0;
  sps.bit_depth_chroma_minus8 = 0;
  sps.separate_colour_plane_flag = 0;
  if (CarriesChromaFormat(sps.profile_idc)) {
    sps.chroma_format_idc = ReadUE("SPS: chroma_format_idc", br);
    if (sps.chroma_format_idc == 3) {
      if (CurrentHigh444Syntax(sps.profile_idc)) {
        sps.separate_colour_plane_flag = ReadFlag("SPS: separate_colour_plane_flag", br);
      } else if (ReadFlag("SPS: residue_transform_flag", br)) {
        ReportWarning("[Deprecated High444 Profile] residue_transform_flag = 1 is no longer supported");
      }
    }
    sps.bit_depth_luma_minus8 = ReadUE("SPS: bit_depth_luma_minus8", br);
    sps.bit_depth_chroma_minus8 = ReadUE("SPS: bit_depth_chroma_minus8", br);
    ReadFlag("SPS: lossless_qpprime_y_zero_flag", br);
    sps.seq_scaling_matrix_present_flag = ReadFlag("SPS: seq_scaling_matrix_present_flag", br);
    if (sps.seq_scaling_matrix_present_flag) {
      const int lists = (CurrentHigh444Syntax(sps.profile_idc) && sps.chroma_format_idc == 3) ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        sps.seq_scaling_list_present_flag[i] = ReadFlag("SPS: seq_scaling_list_present_flag", br);
        if (!sps.seq_scaling_list_present_flag[i]) continue;
        if (i < 6)
          ParseScalingList(br, sps.ScalingList4x4[i], 16, sps.UseDefaultScalingMatrixFlag[i]);
        else
          ParseScalingList(br, sps.ScalingList8x8[i - 6], 64, sps.UseDefaultScalingMatrixFlag[i]);
      }
    }
  }

  sps.log2_max_frame_num_minus4 = ReadUE("SPS: log2_max_frame_num_minus4", br);
  sps.pic_order_cnt_type = ReadUE("SPS: pic_order_cnt_type", br);
  if (sps.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb_minus4 = ReadUE("SPS: log2_max_pic_order_cnt_lsb_minus4", br);
  } else if (sps.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero_flag = ReadFlag("SPS: delta_pic_order_always_zero_flag", br);
    sps.offset_for_non_ref_pic = ReadSE("SPS: offset_for_non_ref_pic", br);
    sps.offset_for_top_to_bottom_field = ReadSE("SPS: offset_for_top_to_bottom_field", br);
    sps.num_ref_frames_in_pic_order_cnt_cycle = ReadUE("SPS: num_ref_frames_in_pic_order_cnt_cycle", br);
    for (uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      const int32_t before = br.bit_pos;
      const int32_t offset = ReadSE("SPS: offset_for_ref_frame[i]", br);
      if (i < kMaxPocCycle) sps.offset_for_ref_frame[i] = offset;
      // Surplus values beyond the list are read on only while data lasts.
      else if (br.bit_pos == before) break;
    }
  }
  sps.num_ref_frames = ReadUE("SPS: num_ref_frames", br);
  sps.gaps_in_frame_num_value_allowed_flag = ReadFlag("SPS: gaps_in_frame_num_value_allowed_flag", br);
  sps.pic_width_in_mbs_minus1 = ReadUE("SPS: pic_width_in_mbs_minus1", br);
  sps.pic_height_in_map_units_minus1 = ReadUE("SPS: pic_height_in_map_units_minus1", br);
  sps.frame_mbs_only_flag = ReadFlag("SPS: frame_mbs_only_flag", br);
  sps.mb_adaptive_frame_field_flag = 0;
  if (!sps.frame_mbs_only_flag)
    sps.mb_adaptive_frame_field_flag = ReadFlag("SPS: mb_adaptive_frame_field_flag", br);
  sps.direct_8x8_inference_flag = ReadFlag("SPS: direct_8x8_inference_flag", br);
  sps.frame_cropping_flag = ReadFlag("SPS: frame_cropping_flag", br);
  if (sps.frame_cropping_flag) {
    sps.frame_cropping_rect_left_offset = ReadUE("SPS: frame_cropping_rect_left_offset", br);
    sps.frame_cropping_rect_right_offset = ReadUE("SPS: frame_cropping_rect_right_offset", br);
    sps.frame_cropping_rect_top_offset = ReadUE("SPS: frame_cropping_rect_top_offset", br);
    sps.frame_cropping_rect_bottom_offset = ReadUE("SPS: frame_cropping_rect_bottom_offset", br);
  }
  sps.vui_parameters_present_flag = ReadFlag("SPS: vui_parameters_present_flag", br);
  ParseVUI(br, sps);
  sps.valid = 1;
  return 0;
}

void StoreSPS(uint32_t id, const SeqParset& sps) {
  if (id < kSpsTableSize) SpsTable[id] = sps;
}

bool SpsEqual(const SeqParset& a, const SeqParset& b) {
  if (!a.valid || !b.valid) return false;
  if (a.profile_idc != b.profile_idc || a.constrained_set0_flag != b.constrained_set0_flag ||
      a.constrained_set1_flag != b.constrained_set1_flag ||
      a.constrained_set2_flag != b.constrained_set2_flag || a.level_idc != b.level_idc ||
      a.seq_parameter_set_id != b.seq_parameter_set_id ||
      a.log2_max_frame_num_minus4 != b.log2_max_frame_num_minus4 ||
      a.pic_order_cnt_type != b.pic_order_cnt_type)
    return false;
  if (a.pic_order_cnt_type == 0 &&
      a.log2_max_pic_order_cnt_lsb_minus4 != b.log2_max_pic_order_cnt_lsb_minus4)
    return false;
  if (a.pic_order_cnt_type == 1) {
    if (a.delta_pic_order_always_zero_flag != b.delta_pic_order_always_zero_flag ||
        a.offset_for_non_ref_pic != b.offset_for_non_ref_pic ||
        a.offset_for_top_to_bottom_field != b.offset_for_top_to_bottom_field ||
        a.num_ref_frames_in_pic_order_cnt_cycle != b.num_ref_frames_in_pic_order_cnt_cycle)
      return false;
    for (uint32_t i = 0; i < a.num_ref_frames_in_pic_order_cnt_cycle && i < kMaxPocCycle; ++i)
      if (a.offset_for_ref_frame[i] != b.offset_for_ref_frame[i]) return false;
  }
  if (a.num_ref_frames != b.num_ref_frames ||
      a.gaps_in_frame_num_value_allowed_flag != b.gaps_in_frame_num_value_allowed_flag ||
      a.pic_width_in_mbs_minus1 != b.pic_width_in_mbs_minus1 ||
      a.pic_height_in_map_units_minus1 != b.pic_height_in_map_units_minus1 ||
      a.frame_mbs_only_flag != b.frame_mbs_only_flag)
    return false;
  if (!a.frame_mbs_only_flag && a.mb_adaptive_frame_field_flag != b.mb_adaptive_frame_field_flag)
    return false;
  if (a.direct_8x8_inference_flag != b.direct_8x8_inference_flag ||
      a.frame_cropping_flag != b.frame_cropping_flag)
    return false;
  if (a.frame_cropping_flag &&
      (a.frame_cropping_rect_left_offset != b.frame_cropping_rect_left_offset ||
       a.frame_cropping_rect_right_offset != b.frame_cropping_rect_right_offset ||
       a.frame_cropping_rect_top_offset != b.frame_cropping_rect_top_offset ||
       a.frame_cropping_rect_bottom_offset != b.frame_cropping_rect_bottom_offset))
    return false;
  return a.vui_parameters_present_flag == b.vui_parameters_present_flag;
}

SeqParset* AllocSPS() {
  SeqParset* sps = new (std::nothrow) SeqParset();
  if (!sps) ReportAllocFailure("AllocSPS: SPS");
  return sps;
}

void FreeSPS(SeqParset* sps) { delete sps; }

void ProcessSPS(NALU& nalu) {
  std::unique_ptr<SeqParset, void (*)(SeqParset*)> sps(AllocSPS(), FreeSPS);
  if (!sps) return;  // the unit goes out as it came in
  BitReader br;
  br.data = nalu.buf + 1;
  br.bit_pos = 0;
  br.byte_len = FindRbspStopBit(br.data, nalu.len - 1);
  ParseSPS(br, *sps);
  if (sps->valid) {
    if (ActiveSPS && ActiveSPS->seq_parameter_set_id == sps->seq_parameter_set_id &&
        !SpsEqual(*sps, *ActiveSPS))
      ActiveSPS = nullptr;
    StoreSPS(sps->seq_parameter_set_id, *sps);
    LastStoredSPS = &SpsTable[sps->seq_parameter_set_id];
  }
}
