/*
 * Answers questions about one SPS: whether its syntax is known, which names its profile and level
 * go by, and how large the cropped picture is. The functions keep no state and change nothing in
 * the set, so they can be called in any order. The first two take only the profile number, because
 * seq_parameter_set_data() asks them while the rest of the set is still unread.
 */
#include "paramsets/sps.h"

namespace cadmere::detail {

bool SpsSyntaxKnown(uint32_t p) {
  switch (p) {
    case 44: case 66: case 77: case 83: case 86: case 88:
    case 100: case 110: case 122: case 144: case 244:
      return true;
    default:
      return false;
  }
}

// Works by exclusion, so a profile number that SpsSyntaxKnown() rejects also gives true; ask that
// function first.
bool SpsCarriesChromaFormat(uint32_t p) { return p != 66 && p != 77 && p != 88; }

std::string ProfileName(const SeqParameterSet& s) {
  switch (s.profile_idc) {
    case 66: return s.constraint_set1_flag ? "Constrained Baseline" : "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100:
      if (s.constraint_set4_flag) return s.constraint_set5_flag ? "Constrained High" : "Progressive High";
      return "High";
    case 110: return s.constraint_set3_flag ? "High 10 Intra" : s.constraint_set4_flag ? "Progressive High 10" : "High 10";
    case 122: return s.constraint_set3_flag ? "High 4:2:2 Intra" : "High 4:2:2";
    case 244: return s.constraint_set3_flag ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
    case 44: return "CAVLC 4:4:4 Intra";
    case 83: return s.constraint_set5_flag ? "Scalable Constrained Baseline" : "Scalable Baseline";
    case 86: return s.constraint_set3_flag ? "Scalable High Intra" : "Scalable High";
    case 118: return "Multiview High";
    case 128: return "Stereo High";
    case 144: return "High 4:4:4";
    default: return "profile_idc " + std::to_string(s.profile_idc);
  }
}

std::string LevelName(const SeqParameterSet& s) {
  const bool below_high = s.profile_idc == 66 || s.profile_idc == 77 || s.profile_idc == 88;
  // The flag turns level 11 into 1b only below High: in profile 100 the same values give "1.1".
  if (s.level_idc == 9 || (s.level_idc == 11 && s.constraint_set3_flag && below_high)) return "1b";
  const std::string whole = std::to_string(s.level_idc / 10);
  return s.level_idc % 10 ? whole + "." + std::to_string(s.level_idc % 10) : whole;
}

bool CroppedSize(const SeqParameterSet& s, uint32_t& width, uint32_t& height) {
  const bool mono_or_planes = s.chroma_format_idc == 0 || s.separate_colour_plane_flag;
  const uint64_t sub_width = s.chroma_format_idc == 3 ? 1 : 2;
  const uint64_t sub_height = s.chroma_format_idc == 1 ? 2 : 1;
  const uint64_t crop_x = mono_or_planes ? 1 : sub_width;
  // The vertical unit doubles when frame_mbs_only_flag is 0, so that cropping takes equally from
  // both fields.
  const uint64_t crop_y = (mono_or_planes ? 1 : sub_height) * (2 - s.frame_mbs_only_flag);
  const uint64_t coded_width = (uint64_t(s.pic_width_in_mbs_minus1) + 1) * 16;
  // A map unit is then two macroblock rows: 34 units give 2 * 34 * 16 = 1088 lines.
  const uint64_t coded_height = (2 - s.frame_mbs_only_flag) * (uint64_t(s.pic_height_in_map_units_minus1) + 1) * 16;
  width = uint32_t(coded_width);
  height = uint32_t(coded_height);
  if (!s.frame_cropping_flag) return true;
  const uint64_t off_x = crop_x * (uint64_t(s.frame_crop_left_offset) + s.frame_crop_right_offset);
  // In 4:2:0 with frames only, a bottom offset of 4 is 8 lines, so 1088 becomes 1080.
  const uint64_t off_y = crop_y * (uint64_t(s.frame_crop_top_offset) + s.frame_crop_bottom_offset);
  // Equality fails too, as it would leave no picture; anything larger would wrap the unsigned
  // subtraction.
  if (off_x >= coded_width || off_y >= coded_height) return false;
  width = uint32_t(coded_width - off_x);
  height = uint32_t(coded_height - off_y);
  return true;
}

}  // namespace cadmere::detail
