// A stream without picture-timing messages of its own, written bit by bit:
// every picture gets one 5-byte message directly before its first slice,
// its pic_struct following the cadence in display order, and every SPS its
// new timing; no other unit changes.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"
#include "support/stream_units.h"

namespace {

using engine_test::Bytes;

Bytes Sei(uint8_t payload) { return {0x06, 0x01, 0x01, payload, 0x80}; }

TEST(SynthesizedTiming, OneUnitDirectlyBeforeEachPicture) {
  const stream::SpsFields sps;
  const stream::PpsFields pps;
  std::vector<Bytes> units;
  // An access unit delimiter and a recovery-point SEI ahead of the first
  // slice; two slices per picture; the sets again before the second IDR.
  const Bytes aud = {0x09, 0x10};
  const Bytes recovery_point = {0x06, 0x06, 0x01, 0x84, 0x80};
  units.push_back(aud);
  units.push_back(stream::SpsUnit(sps));
  units.push_back(stream::PpsUnit(pps));
  units.push_back(recovery_point);
  const std::vector<std::pair<bool, uint32_t>> pictures = {
      {true, 0}, {false, 6}, {false, 2}, {false, 4}, {true, 0}, {false, 4}, {false, 2}};
  uint32_t frame_num = 0, idr_pic_id = 0;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const auto [idr, lsb] = pictures[n];
    if (idr) frame_num = 0;
    if (idr && n > 0) {
      units.push_back(stream::SpsUnit(sps));
      units.push_back(stream::PpsUnit(pps));
    }
    for (uint32_t mb : {0u, 150u}) {
      stream::SliceFields s;
      s.idr = idr;
      s.nal_ref_idc = idr ? 3 : 2;
      s.slice_type = idr ? 7 : 5;
      s.idr_pic_id = idr_pic_id;
      s.frame_num = frame_num;
      s.pic_order_cnt_lsb = lsb;
      s.first_mb_in_slice = mb;
      units.push_back(stream::SliceUnit(s, sps));
    }
    if (idr) ++idr_pic_id;
    frame_num = (frame_num + 1) % 16;
  }

  RecordingFrontend frontend;
  const engine_test::Run run = engine_test::ConvertBytes(stream::Stream(units), frontend);
  ASSERT_TRUE(run.done()) << run.result.message;
  EXPECT_TRUE(frontend.warnings.empty());

  // Halved order counts 0, 3, 1, 2 | 0, 2, 1: plan 5, 3, 4, 6 | 5, 6, 4.
  stream::SpsFields flagged = sps;
  flagged.vui.num_units_in_tick = 1001;
  flagged.vui.time_scale = 60000;
  flagged.vui.fixed_frame_rate_flag = 1;
  flagged.vui.pic_struct_present_flag = 1;
  const Bytes flagged_sps = stream::SpsUnit(flagged);
  const std::vector<uint8_t> payloads = {0x51, 0x32, 0x42, 0x61, 0x51, 0x61, 0x42};
  std::vector<Bytes> expected;
  size_t picture = 0;
  for (const Bytes& u : units) {
    const int type = u[0] & 0x1F;
    const bool first_slice = (type == 1 || type == 5) && u[1] & 0x80;  // first_mb_in_slice 0
    if (first_slice) expected.push_back(Sei(payloads[picture++]));
    expected.push_back(type == 7 ? flagged_sps : u);
  }
  ASSERT_EQ(picture, payloads.size());
  std::vector<Bytes> got;
  for (const Bytes& u : stream::SplitUnits(run.output)) got.push_back(stream::Unescape(u));
  EXPECT_EQ(got, expected);
  // Each behind a four-byte start code.
  Bytes framed;
  for (const Bytes& u : expected) stream::AppendAnnexB(framed, u);
  EXPECT_TRUE(run.output == framed);
}

}  // namespace
