/*
 * Parses picture parameter set NAL units and keeps the results in PpsTable, indexed by their id.
 * ProcessPPS drives the path: it allocates a scratch set, parses into it, compares it with the
 * active set and has StorePPS move it into the table. A set owns its slice_group_id array, and
 * storing hands that array over instead of copying it. The comparison has to come before the
 * store, because ActivePPS can point at the very entry about to be overwritten.
 */
#include "paramsets/pps.h"

#include <memory>
#include <new>

#include "annexb/emulation.h"
#include "engine/frontend.h"
#include "paramsets/sps.h"

PicParset PpsTable[kPpsTableSize];
PicParset* ActivePPS = nullptr;

// Returns null only if the set itself cannot be allocated. A failed map allocation is reported but
// still yields a set with a null slice_group_id, which is why ParsePPS and PpsEqual test that
// pointer.
PicParset* AllocPPS() {
  PicParset* pps = new (std::nothrow) PicParset();
  if (!pps) {
    ReportAllocFailure("AllocPPS: PPS");
    return nullptr;
  }
  // Reserved at full capacity because the stream's own count is not known yet; the trailing
  // parentheses zero it.
  pps->slice_group_id = new (std::nothrow) uint32_t[kMaxSliceGroupMapUnits]();
  if (!pps->slice_group_id) ReportAllocFailure("AllocPPS: slice_group_id");
  return pps;
}

// Also the deleter of the unique_ptr in ProcessPPS. The map may be null, as StorePPS leaves it,
// since delete[] accepts that.
void FreePPS(PicParset* pps) {
  if (!pps) return;
  delete[] pps->slice_group_id;
  delete pps;
}

// Reads the elements in stream order and returns 0, or -1 after a warning when an id or a count is
// out of range. After -1 the set is only partly filled and must not be stored.
int ParsePPS(BitReader& br, PicParset* pps) {
  pps->pic_parameter_set_id = ReadUE("PPS: pic_parameter_set_id", br);
  pps->seq_parameter_set_id = ReadUE("PPS: seq_parameter_set_id", br);
  if (pps->pic_parameter_set_id >= kPpsTableSize) {
    ReportWarning("Picture Parameter Set with invalid ID %u ignored\n", pps->pic_parameter_set_id);
    return -1;
  }
  // ActivateParameterSets indexes SpsTable with the stored id and relies on this bound.
  if (pps->seq_parameter_set_id >= kSpsTableSize) {
    ReportWarning("PicParset %u names an invalid Sequence Parameter Set ID %u, ignored\n",
                  pps->pic_parameter_set_id, pps->seq_parameter_set_id);
    return -1;
  }
  pps->entropy_coding_mode_flag = ReadFlag("PPS: entropy_coding_mode_flag", br);
  pps->pic_order_present_flag = ReadFlag("PPS: pic_order_present_flag", br);
  pps->num_slice_groups_minus1 = ReadUE("PPS: num_slice_groups_minus1", br);
  // The largest value let through is 7, meaning 8 groups, which keeps the loops over groups below
  // within kMaxSliceGroups entries.
  if (pps->num_slice_groups_minus1 >= kMaxSliceGroups) {
    ReportWarning("PicParset %u: num_slice_groups_minus1 %u not supported, ignored\n",
                  pps->pic_parameter_set_id, pps->num_slice_groups_minus1);
    return -1;
  }
  if (pps->num_slice_groups_minus1 != 0) {
    pps->slice_group_map_type = ReadUE("PPS: slice_group_map_type", br);
    switch (pps->slice_group_map_type) {
      case 0:
        for (uint32_t i = 0; i <= pps->num_slice_groups_minus1; ++i)
          pps->run_length_minus1[i] = ReadUE("PPS: run_length_minus1[i]", br);
        break;
      case 2:
        // There is one rectangle fewer than there are groups, as the last group takes the map
        // units left over.
        for (uint32_t i = 0; i < pps->num_slice_groups_minus1; ++i) {
          pps->top_left[i] = ReadUE("PPS: top_left[i]", br);
          pps->bottom_right[i] = ReadUE("PPS: bottom_right[i]", br);
        }
        break;
      case 3:
      case 4:
      case 5:
        pps->slice_group_change_direction_flag = ReadFlag("PPS: slice_group_change_direction_flag", br);
        pps->slice_group_change_rate_minus1 = ReadUE("PPS: slice_group_change_rate_minus1", br);
        break;
      case 6: {
        pps->num_slice_group_map_units_minus1 = ReadUE("PPS: num_slice_group_map_units_minus1", br);
        if (pps->num_slice_group_map_units_minus1 >= kMaxSliceGroupMapUnits) {
          ReportWarning("PicParset %u: num_slice_group_map_units_minus1 %u not supported, ignored\n",
                        pps->pic_parameter_set_id, pps->num_slice_group_map_units_minus1);
          return -1;
        }
        const uint32_t groups = pps->num_slice_groups_minus1 + 1;
        // Enough bits for ids 0 to groups - 1: 2 groups take 1 bit, 3 or 4 take 2, and 5 to 8 take
        // 3.
        const int bits = groups > 4 ? 3 : groups > 2 ? 2 : 1;
        for (uint32_t i = 0; i <= pps->num_slice_group_map_units_minus1; ++i) {
          // The bits are consumed even when there is no array to hold them; otherwise the elements
          // after the map would be read from the wrong position.
          const uint32_t id = ReadBits(bits, "PPS: slice_group_id[i]", br);
          if (pps->slice_group_id) pps->slice_group_id[i] = id;
        }
        break;
      }
      default:
        break;
    }
  }
  pps->num_ref_idx_l0_active_minus1 = ReadUE("PPS: num_ref_idx_l0_active_minus1", br);
  pps->num_ref_idx_l1_active_minus1 = ReadUE("PPS: num_ref_idx_l1_active_minus1", br);
  pps->weighted_pred_flag = ReadFlag("PPS: weighted_pred_flag", br);
  pps->weighted_bipred_idc = ReadBits(2, "PPS: weighted_bipred_idc", br);
  pps->pic_init_qp_minus26 = ReadSE("PPS: pic_init_qp_minus26", br);
  pps->pic_init_qs_minus26 = ReadSE("PPS: pic_init_qs_minus26", br);
  pps->chroma_qp_index_offset = ReadSE("PPS: chroma_qp_index_offset", br);
  pps->deblocking_filter_control_present_flag = ReadFlag("PPS: deblocking_filter_control_present_flag", br);
  pps->constrained_intra_pred_flag = ReadFlag("PPS: constrained_intra_pred_flag", br);
  pps->redundant_pic_cnt_present_flag = ReadFlag("PPS: redundant_pic_cnt_present_flag", br);
  // No flag announces the elements below. Their presence shows only in whether data is left ahead
  // of the trailing bits.
  if (MoreRbspData(br.data, br.bit_pos, br.byte_len)) {
    pps->transform_8x8_mode_flag = ReadFlag("PPS: transform_8x8_mode_flag", br);
    pps->pic_scaling_matrix_present_flag = ReadFlag("PPS: pic_scaling_matrix_present_flag", br);
    if (pps->pic_scaling_matrix_present_flag) {
      for (uint32_t i = 0; i < 6 + 2 * pps->transform_8x8_mode_flag; ++i) {
        pps->pic_scaling_list_present_flag[i] = ReadFlag("PPS: pic_scaling_list_present_flag[i]", br);
        if (!pps->pic_scaling_list_present_flag[i]) continue;
        if (i < 6)
          ParseScalingList(br, pps->ScalingList4x4[i], 16, pps->UseDefaultScalingMatrixFlag[i]);
        else
          ParseScalingList(br, pps->ScalingList8x8[i - 6], 64, pps->UseDefaultScalingMatrixFlag[i]);
      }
    }
    pps->second_chroma_qp_index_offset = ReadSE("PPS: second_chroma_qp_index_offset", br);
  } else {
    // Without a coded value of its own, the second chroma component uses the offset of the first.
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
  }
  // Set last, so none of the early returns above marks a partly read set as valid.
  pps->valid = 1;
  return 0;
}

void StorePPS(uint32_t id, PicParset* pps) {
  if (id >= kPpsTableSize) return;
  PicParset& entry = PpsTable[id];
  // The old map has to go before the assignment, which overwrites the pointer to it.
  if (entry.valid && entry.slice_group_id) delete[] entry.slice_group_id;
  entry = *pps;
  // The table entry owns the map now. Without this reset FreePPS would delete an array the table
  // still points to.
  pps->slice_group_id = nullptr;
}

// Returns 1 when the compared fields match, and 0 at the first difference or if either set is not
// valid. Of the slice group fields, only those belonging to the map type in use are compared.
int PpsEqual(const PicParset* a, const PicParset* b) {
  if (!a->valid || !b->valid) return 0;
  if (a->pic_order_present_flag != b->pic_order_present_flag ||
      a->entropy_coding_mode_flag != b->entropy_coding_mode_flag ||
      a->seq_parameter_set_id != b->seq_parameter_set_id ||
      a->pic_parameter_set_id != b->pic_parameter_set_id ||
      a->num_slice_groups_minus1 != b->num_slice_groups_minus1)
    return 0;
  // Holds the count minus one, so case 0 runs up to and including it while case 2 stops one short,
  // just as ParsePPS reads them.
  const uint32_t groups = a->num_slice_groups_minus1;
  if (groups != 0 && groups < kMaxSliceGroups) {
    if (a->slice_group_map_type != b->slice_group_map_type) return 0;
    switch (a->slice_group_map_type) {
      case 0:
        for (uint32_t i = 0; i <= groups; ++i)
          if (a->run_length_minus1[i] != b->run_length_minus1[i]) return 0;
        break;
      case 2:
        for (uint32_t i = 0; i < groups; ++i)
          if (a->top_left[i] != b->top_left[i] || a->bottom_right[i] != b->bottom_right[i]) return 0;
        break;
      case 3:
      case 4:
      case 5:
        if (a->slice_group_change_direction_flag != b->slice_group_change_direction_flag ||
            a->slice_group_change_rate_minus1 != b->slice_group_change_rate_minus1)
          return 0;
        break;
      case 6:
        if (a->num_slice_group_map_units_minus1 != b->num_slice_group_map_units_minus1) return 0;
        // Keeps the loop below inside the capacity AllocPPS reserves.
        if (a->num_slice_group_map_units_minus1 >= kMaxSliceGroupMapUnits) return 0;
        if (!a->slice_group_id || !b->slice_group_id) {
          // Reached with at least one null pointer, so unequal pointers mean that just one set has
          // a map, which counts as a difference.
          if (a->slice_group_id != b->slice_group_id) return 0;
          break;  // neither holds a map (failed allocation): the rest decides
        }
        for (uint32_t i = 0; i <= a->num_slice_group_map_units_minus1; ++i)
          if (a->slice_group_id[i] != b->slice_group_id[i]) return 0;
        break;
      default:
        break;
    }
  }
  return a->redundant_pic_cnt_present_flag == b->redundant_pic_cnt_present_flag &&
         a->constrained_intra_pred_flag == b->constrained_intra_pred_flag &&
         a->deblocking_filter_control_present_flag == b->deblocking_filter_control_present_flag &&
         a->chroma_qp_index_offset == b->chroma_qp_index_offset &&
         a->pic_init_qs_minus26 == b->pic_init_qs_minus26 &&
         a->pic_init_qp_minus26 == b->pic_init_qp_minus26 &&
         a->weighted_bipred_idc == b->weighted_bipred_idc &&
         a->weighted_pred_flag == b->weighted_pred_flag &&
         a->num_ref_idx_l1_active_minus1 == b->num_ref_idx_l1_active_minus1 &&
         a->num_ref_idx_l0_active_minus1 == b->num_ref_idx_l0_active_minus1;
}

void ProcessPPS(NALU& nalu) {
  // Frees the scratch set on each way out, including a failed parse.
  std::unique_ptr<PicParset, void (*)(PicParset*)> pps(AllocPPS(), FreePPS);
  if (!pps) return;
  BitReader br;
  // The first byte is the NAL header, so the payload starts one byte later and is one byte
  // shorter.
  br.data = nalu.buf + 1;
  br.bit_pos = 0;
  br.byte_len = FindRbspStopBit(br.data, nalu.len - 1);
  if (ParsePPS(br, pps.get()) != 0) return;
  // A changed set under the active id clears the active pointer, so the next ActivatePPS sets it
  // anew. If PpsEqual finds no difference, the pointer stays.
  if (ActivePPS && ActivePPS->pic_parameter_set_id == pps->pic_parameter_set_id &&
      !PpsEqual(pps.get(), ActivePPS))
    ActivePPS = nullptr;
  StorePPS(pps->pic_parameter_set_id, pps.get());
}
