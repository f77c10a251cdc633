#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paramsets/pps.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"
#include "support/test_frontend.h"

namespace {

class Pps : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

void Process(const PpsFields& f) {
  UnitBuffer u(PpsUnit(f));
  ProcessPPS(u.nalu);
}

// The fields after the slice-group part, so that a misaligned read shows.
void ExpectTail(const PicParset& p, const PpsFields& f, const std::string& what) {
  EXPECT_EQ(p.valid, 1u) << what;
  EXPECT_EQ(p.num_ref_idx_l0_active_minus1, f.num_ref_idx_l0_active_minus1) << what;
  EXPECT_EQ(p.num_ref_idx_l1_active_minus1, f.num_ref_idx_l1_active_minus1) << what;
  EXPECT_EQ(p.weighted_pred_flag, f.weighted_pred_flag) << what;
  EXPECT_EQ(p.weighted_bipred_idc, f.weighted_bipred_idc) << what;
  EXPECT_EQ(p.pic_init_qp_minus26, f.pic_init_qp_minus26) << what;
  EXPECT_EQ(p.pic_init_qs_minus26, f.pic_init_qs_minus26) << what;
  EXPECT_EQ(p.chroma_qp_index_offset, f.chroma_qp_index_offset) << what;
  EXPECT_EQ(p.deblocking_filter_control_present_flag, f.deblocking_filter_control_present_flag) << what;
  EXPECT_EQ(p.constrained_intra_pred_flag, f.constrained_intra_pred_flag) << what;
  EXPECT_EQ(p.redundant_pic_cnt_present_flag, f.redundant_pic_cnt_present_flag) << what;
  EXPECT_EQ(p.second_chroma_qp_index_offset,
            f.tail ? f.second_chroma_qp_index_offset : f.chroma_qp_index_offset) << what;
}

TEST_F(Pps, HeadAndNoTail) {
  PpsFields f;
  f.pic_parameter_set_id = 7;
  f.seq_parameter_set_id = 3;
  f.entropy_coding_mode_flag = 0;
  f.pic_order_present_flag = 1;
  f.pic_init_qs_minus26 = 5;
  f.constrained_intra_pred_flag = 1;
  f.redundant_pic_cnt_present_flag = 1;
  Process(f);
  const PicParset& p = PpsTable[7];
  EXPECT_EQ(p.pic_parameter_set_id, 7u);
  EXPECT_EQ(p.seq_parameter_set_id, 3u);
  EXPECT_EQ(p.entropy_coding_mode_flag, 0u);
  EXPECT_EQ(p.pic_order_present_flag, 1u);
  EXPECT_EQ(p.num_slice_groups_minus1, 0u);
  ExpectTail(p, f, "no tail");
  EXPECT_EQ(p.second_chroma_qp_index_offset, -2);
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(Pps, OptionalTail) {
  const ScalingListFields dflt{true, {-8}};
  const ScalingListFields six{true, {-2, 0}};  // 6, then nextScale 6 ... all zeros read
  std::vector<int32_t> flat64(64, 0);
  struct Case {
    const char* what;
    uint32_t transform_8x8_mode_flag;
    uint32_t pic_scaling_matrix_present_flag;
    std::vector<ScalingListFields> lists;
  } cases[] = {
      {"tail without matrix", 0, 0, {}},
      {"transform 8x8 without matrix", 1, 0, {}},
      {"six lists", 0, 1, {dflt, {}, {}, {}, {}, {true, std::vector<int32_t>(16, 0)}}},
      {"eight lists", 1, 1, {{}, {}, {}, {}, {}, {}, dflt, {true, flat64}}},
  };
  for (const Case& c : cases) {
    ResetForTest();
    PpsFields f;
    f.tail = true;
    f.transform_8x8_mode_flag = c.transform_8x8_mode_flag;
    f.pic_scaling_matrix_present_flag = c.pic_scaling_matrix_present_flag;
    f.scaling_lists = c.lists;
    f.second_chroma_qp_index_offset = 9;
    Process(f);
    const PicParset& p = PpsTable[0];
    EXPECT_EQ(p.transform_8x8_mode_flag, c.transform_8x8_mode_flag) << c.what;
    EXPECT_EQ(p.pic_scaling_matrix_present_flag, c.pic_scaling_matrix_present_flag) << c.what;
    ExpectTail(p, f, c.what);
    for (size_t i = 0; i < c.lists.size(); ++i)
      EXPECT_EQ(p.pic_scaling_list_present_flag[i], c.lists[i].present ? 1u : 0u) << c.what << i;
  }
  const PicParset& p = PpsTable[0];
  EXPECT_EQ(p.UseDefaultScalingMatrixFlag[6], 1u);
  EXPECT_EQ(p.UseDefaultScalingMatrixFlag[7], 0u);
  EXPECT_EQ(p.ScalingList8x8[1][63], 8);
}

TEST_F(Pps, SliceGroupMaps) {
  struct Case {
    const char* what;
    uint32_t num_slice_groups_minus1;
    uint32_t map_type;
    uint32_t map_units_minus1;
  } cases[] = {
      {"one group reads no map type", 0, 9, 0},
      {"type 0, 4 groups", 3, 0, 0},
      {"type 0, 8 groups", 7, 0, 0},
      {"type 1", 2, 1, 0},
      {"type 2, 4 groups", 3, 2, 0},
      {"type 2, 8 groups", 7, 2, 0},
      {"type 3", 1, 3, 0},
      {"type 4", 1, 4, 0},
      {"type 5", 1, 5, 0},
      {"type 6, 2 groups: 1 bit", 1, 6, 99},
      {"type 6, 3 groups: 2 bits", 2, 6, 50},
      {"type 6, 4 groups: 2 bits", 3, 6, 50},
      {"type 6, 5 groups: 3 bits", 4, 6, 33},
      {"type 6, 8 groups: 3 bits", 7, 6, 20},
      {"type 6, 60000 units", 7, 6, 59999},
      {"type 7 reads nothing more", 2, 7, 0},
  };
  for (const Case& c : cases) {
    ResetForTest();
    PpsFields f;
    f.num_slice_groups_minus1 = c.num_slice_groups_minus1;
    f.slice_group_map_type = c.map_type;
    for (uint32_t i = 0; i <= 7; ++i) {
      f.run_length_minus1.push_back(100 + i);
      f.top_left.push_back(10 * i);
      f.bottom_right.push_back(10 * i + 5);
    }
    f.slice_group_change_direction_flag = 1;
    f.slice_group_change_rate_minus1 = 17;
    f.num_slice_group_map_units_minus1 = c.map_units_minus1;
    for (uint32_t i = 0; i <= c.map_units_minus1; ++i)
      f.slice_group_id.push_back((i * 7 + 3) % (c.num_slice_groups_minus1 + 1));
    Process(f);
    const PicParset& p = PpsTable[0];
    ExpectTail(p, f, c.what);
    EXPECT_EQ(p.num_slice_groups_minus1, c.num_slice_groups_minus1) << c.what;
    if (c.num_slice_groups_minus1 == 0) continue;
    EXPECT_EQ(p.slice_group_map_type, c.map_type) << c.what;
    switch (c.map_type) {
      case 0:
        EXPECT_EQ(p.run_length_minus1[c.num_slice_groups_minus1], 100 + c.num_slice_groups_minus1) << c.what;
        break;
      case 2:
        EXPECT_EQ(p.top_left[c.num_slice_groups_minus1 - 1], 10 * (c.num_slice_groups_minus1 - 1)) << c.what;
        EXPECT_EQ(p.bottom_right[c.num_slice_groups_minus1 - 1], 10 * (c.num_slice_groups_minus1 - 1) + 5)
            << c.what;
        break;
      case 3:
      case 4:
      case 5:
        EXPECT_EQ(p.slice_group_change_direction_flag, 1u) << c.what;
        EXPECT_EQ(p.slice_group_change_rate_minus1, 17u) << c.what;
        break;
      case 6:
        ASSERT_NE(p.slice_group_id, nullptr);
        EXPECT_EQ(p.num_slice_group_map_units_minus1, c.map_units_minus1) << c.what;
        for (uint32_t i = 0; i <= c.map_units_minus1; ++i)
          ASSERT_EQ(p.slice_group_id[i], f.slice_group_id[i]) << c.what << " " << i;
        break;
      default:
        break;
    }
    EXPECT_TRUE(Frontend.warnings.empty()) << c.what;
  }
}

TEST_F(Pps, ValuesOutsideTheTablesAreWarnedAndNotStored) {
  struct Case {
    const char* what;
    void (*change)(PpsFields&);
    std::string warning;
  } cases[] = {
      {"pps id 256", [](PpsFields& f) { f.pic_parameter_set_id = 256; },
       "Picture Parameter Set with invalid ID 256 ignored\n"},
      {"pps id 100000", [](PpsFields& f) { f.pic_parameter_set_id = 100000; },
       "Picture Parameter Set with invalid ID 100000 ignored\n"},
      {"sps id 32", [](PpsFields& f) { f.seq_parameter_set_id = 32; },
       "PicParset 5 names an invalid Sequence Parameter Set ID 32, ignored\n"},
      {"8 slice groups minus 1", [](PpsFields& f) { f.num_slice_groups_minus1 = 8; },
       "PicParset 5: num_slice_groups_minus1 8 not supported, ignored\n"},
      {"60001 map units",
       [](PpsFields& f) {
         f.num_slice_groups_minus1 = 1;
         f.slice_group_map_type = 6;
         f.num_slice_group_map_units_minus1 = 60000;
       },
       "PicParset 5: num_slice_group_map_units_minus1 60000 not supported, ignored\n"},
  };
  for (const Case& c : cases) {
    ResetForTest();
    PpsFields good;
    good.pic_parameter_set_id = 5;
    Process(good);
    ActivePPS = &PpsTable[5];
    const PicParset before = PpsTable[5];
    PpsFields f;
    f.pic_parameter_set_id = 5;
    f.pic_init_qp_minus26 = 10;
    c.change(f);
    Process(f);
    EXPECT_EQ(WarningMessages(), std::vector<std::string>{c.warning}) << c.what;
    EXPECT_EQ(PpsTable[5].pic_init_qp_minus26, before.pic_init_qp_minus26) << c.what;
    EXPECT_EQ(ActivePPS, &PpsTable[5]) << c.what;
    int stored = 0;
    for (const PicParset& p : PpsTable) stored += int(p.valid);
    EXPECT_EQ(stored, 1) << c.what;
  }
}

TEST_F(Pps, ResentUnderTheActiveId) {
  struct Case {
    const char* what;
    void (*change)(PpsFields&);
    bool keeps_active;
  } cases[] = {
      {"equal", [](PpsFields&) {}, true},
      {"second_chroma_qp_index_offset only", [](PpsFields& f) { f.second_chroma_qp_index_offset = 4; }, true},
      {"scaling lists only",
       [](PpsFields& f) {
         f.pic_scaling_matrix_present_flag = 1;
         f.scaling_lists = {{true, {-8}}};
       },
       true},
      {"transform_8x8_mode_flag only", [](PpsFields& f) { f.transform_8x8_mode_flag = 0; }, true},
      {"pic_init_qp_minus26", [](PpsFields& f) { f.pic_init_qp_minus26 = 0; }, false},
      {"pic_order_present_flag", [](PpsFields& f) { f.pic_order_present_flag = 1; }, false},
      {"seq_parameter_set_id", [](PpsFields& f) { f.seq_parameter_set_id = 1; }, false},
      {"slice groups", [](PpsFields& f) { f.num_slice_groups_minus1 = 1; f.slice_group_map_type = 1; }, false},
  };
  for (const Case& c : cases) {
    ResetForTest();
    PpsFields f;
    f.pic_parameter_set_id = 2;
    f.tail = true;
    Process(f);
    ActivePPS = &PpsTable[2];
    PpsFields g = f;
    c.change(g);
    Process(g);
    EXPECT_EQ(ActivePPS != nullptr, c.keeps_active) << c.what;
    EXPECT_EQ(PpsTable[2].pic_init_qp_minus26, g.pic_init_qp_minus26) << c.what;
    EXPECT_EQ(PpsTable[2].second_chroma_qp_index_offset, g.second_chroma_qp_index_offset) << c.what;
  }
  // Another id leaves the active set alone.
  ResetForTest();
  PpsFields f;
  f.pic_parameter_set_id = 2;
  Process(f);
  ActivePPS = &PpsTable[2];
  PpsFields other;
  other.pic_parameter_set_id = 3;
  other.pic_init_qp_minus26 = 12;
  Process(other);
  EXPECT_EQ(ActivePPS, &PpsTable[2]);
}

TEST_F(Pps, PpsEqual) {
  PpsFields base;
  base.num_slice_groups_minus1 = 3;
  base.slice_group_map_type = 0;
  base.tail = true;
  Process(base);
  const PicParset& a = PpsTable[0];
  using Change = void (*)(PicParset&);
  struct Case {
    const char* what;
    Change change;
    int equal;
  } cases[] = {
      {"identical", [](PicParset&) {}, 1},
      {"valid", [](PicParset& p) { p.valid = 0; }, 0},
      {"pic_order_present_flag", [](PicParset& p) { p.pic_order_present_flag = 1; }, 0},
      {"entropy_coding_mode_flag", [](PicParset& p) { p.entropy_coding_mode_flag = 0; }, 0},
      {"seq_parameter_set_id", [](PicParset& p) { p.seq_parameter_set_id = 9; }, 0},
      {"pic_parameter_set_id", [](PicParset& p) { p.pic_parameter_set_id = 9; }, 0},
      {"num_slice_groups_minus1", [](PicParset& p) { p.num_slice_groups_minus1 = 2; }, 0},
      {"slice_group_map_type", [](PicParset& p) { p.slice_group_map_type = 1; }, 0},
      {"run_length_minus1[3]", [](PicParset& p) { p.run_length_minus1[3] = 0; }, 0},
      {"run_length_minus1[4]", [](PicParset& p) { p.run_length_minus1[4] = 55; }, 1},
      {"top_left under type 0", [](PicParset& p) { p.top_left[0] = 55; }, 1},
      {"redundant_pic_cnt_present_flag", [](PicParset& p) { p.redundant_pic_cnt_present_flag = 1; }, 0},
      {"constrained_intra_pred_flag", [](PicParset& p) { p.constrained_intra_pred_flag = 1; }, 0},
      {"deblocking_filter_control_present_flag", [](PicParset& p) { p.deblocking_filter_control_present_flag = 0; }, 0},
      {"chroma_qp_index_offset", [](PicParset& p) { p.chroma_qp_index_offset = 0; }, 0},
      {"pic_init_qs_minus26", [](PicParset& p) { p.pic_init_qs_minus26 = 1; }, 0},
      {"pic_init_qp_minus26", [](PicParset& p) { p.pic_init_qp_minus26 = 1; }, 0},
      {"weighted_bipred_idc", [](PicParset& p) { p.weighted_bipred_idc = 0; }, 0},
      {"weighted_pred_flag", [](PicParset& p) { p.weighted_pred_flag = 0; }, 0},
      {"num_ref_idx_l1_active_minus1", [](PicParset& p) { p.num_ref_idx_l1_active_minus1 = 1; }, 0},
      {"num_ref_idx_l0_active_minus1", [](PicParset& p) { p.num_ref_idx_l0_active_minus1 = 0; }, 0},
      {"transform_8x8_mode_flag", [](PicParset& p) { p.transform_8x8_mode_flag = 0; }, 1},
      {"pic_scaling_matrix_present_flag", [](PicParset& p) { p.pic_scaling_matrix_present_flag = 1; }, 1},
      {"scaling lists", [](PicParset& p) { p.ScalingList4x4[2][2] = 99; p.UseDefaultScalingMatrixFlag[1] = 1; }, 1},
      {"second_chroma_qp_index_offset", [](PicParset& p) { p.second_chroma_qp_index_offset = 11; }, 1},
  };
  for (const Case& c : cases) {
    PicParset b = a;
    b.slice_group_id = nullptr;  // not owned by the copy
    PicParset a2 = a;
    a2.slice_group_id = nullptr;
    c.change(b);
    EXPECT_EQ(PpsEqual(&a2, &b), c.equal) << c.what;
    EXPECT_EQ(PpsEqual(&b, &a2), c.equal) << c.what;
  }
  // Per map type.
  PicParset t = a;
  t.slice_group_id = nullptr;
  t.num_slice_groups_minus1 = 2;
  t.slice_group_map_type = 2;
  PicParset u = t;
  u.top_left[2] = 1;  // beyond num_slice_groups_minus1 - 1
  u.run_length_minus1[0] = 1;
  EXPECT_EQ(PpsEqual(&t, &u), 1);
  u.bottom_right[1] = 1234;
  EXPECT_EQ(PpsEqual(&t, &u), 0);
  for (uint32_t type : {3u, 4u, 5u}) {
    t.slice_group_map_type = u.slice_group_map_type = type;
    u = t;
    u.slice_group_change_rate_minus1 = 99;
    EXPECT_EQ(PpsEqual(&t, &u), 0) << type;
    u = t;
    u.slice_group_change_direction_flag = 1;
    EXPECT_EQ(PpsEqual(&t, &u), 0) << type;
  }
  std::vector<uint32_t> ids_t(60000, 1), ids_u(60000, 1);
  t.slice_group_map_type = 6;
  t.num_slice_group_map_units_minus1 = 10;
  t.slice_group_id = ids_t.data();
  u = t;
  u.slice_group_id = ids_u.data();
  ids_u[11] = 0;  // beyond the map
  EXPECT_EQ(PpsEqual(&t, &u), 1);
  ids_u[10] = 0;
  EXPECT_EQ(PpsEqual(&t, &u), 0);
  u.slice_group_id = ids_t.data();
  u.num_slice_group_map_units_minus1 = 9;
  EXPECT_EQ(PpsEqual(&t, &u), 0);
  t.slice_group_map_type = u.slice_group_map_type = 1;
  EXPECT_EQ(PpsEqual(&t, &u), 1);
  // Without arrays (after a failed allocation) the fields after the map
  // are still compared.
  t.slice_group_map_type = u.slice_group_map_type = 6;
  u.num_slice_group_map_units_minus1 = t.num_slice_group_map_units_minus1;
  t.slice_group_id = u.slice_group_id = nullptr;
  EXPECT_EQ(PpsEqual(&t, &u), 1);
  u.pic_init_qp_minus26 = t.pic_init_qp_minus26 + 1;
  EXPECT_EQ(PpsEqual(&t, &u), 0);
  u.pic_init_qp_minus26 = t.pic_init_qp_minus26;
  u.slice_group_id = ids_u.data();
  EXPECT_EQ(PpsEqual(&t, &u), 0);
}

TEST_F(Pps, TheTableOwnsTheSliceGroupIdArray) {
  PpsFields f;
  f.pic_parameter_set_id = 9;
  f.num_slice_groups_minus1 = 1;
  f.slice_group_map_type = 6;
  f.num_slice_group_map_units_minus1 = 3;
  f.slice_group_id = {1, 0, 1, 1};
  {
    PicParset* fresh = AllocPPS();
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh->slice_group_id, nullptr);
    UnitBuffer u(PpsUnit(f));
    BitReader br;
    br.data = u.nalu.buf + 1;
    br.byte_len = u.nalu.len - 1;
    ParsePPS(br, fresh);
    uint32_t* array = fresh->slice_group_id;
    StorePPS(9, fresh);
    EXPECT_EQ(fresh->slice_group_id, nullptr);
    EXPECT_EQ(PpsTable[9].slice_group_id, array);
    FreePPS(fresh);  // frees the record only
  }
  EXPECT_EQ(PpsTable[9].slice_group_id[0], 1u);
  EXPECT_EQ(PpsTable[9].slice_group_id[1], 0u);
  // Storing over the entry frees its old array and keeps the new one
  // (AddressSanitizer reports a double free or a use after free).
  f.slice_group_id = {0, 1, 0, 0};
  for (int i = 0; i < 3; ++i) Process(f);
  EXPECT_EQ(PpsTable[9].slice_group_id[0], 0u);
  EXPECT_EQ(PpsTable[9].slice_group_id[1], 1u);
  EXPECT_EQ(PpsTable[9].slice_group_id[3], 0u);
}

}  // namespace
