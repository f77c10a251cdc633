// The hostile-case table: units and files that no encoder writes, each run
// through the whole conversion. Whatever the input, the run ends (Done! or
// one refusal box), the expected message is shown, and the input file is
// left as it was.
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_run.h"
#include "hostile/hostile_streams.h"

namespace hostile {
namespace {

constexpr int kPictures = 6;

// The tiny stream with extra units put in after its PPS.
Bytes WithUnits(const std::vector<Bytes>& extra, int pictures = kPictures) {
  std::vector<Bytes> units = TinyUnits(pictures);
  units.insert(units.begin() + 2, extra.begin(), extra.end());
  return Stream(units);
}

Bytes Sei(const Bytes& rbsp) { return NalUnit(0, 6, rbsp); }

// An SPS of the tiny stream whose bits up to seq_parameter_set_id are given
// raw, followed by the rest of the tiny set's fields from chroma_format_idc
// on (profile 100).
Bytes SpsWithRawId(const std::string& id_bits) {
  BitWriter w;
  w.u(8, 100);
  w.u(8, 0);
  w.u(8, 40);
  w.bits(id_bits);
  const Bytes tail = SpsRbsp(TinySps());
  // tail bit 24 is seq_parameter_set_id 0 ("1"): copy from bit 25 on.
  for (int64_t p = 25; p < int64_t(tail.size()) * 8; ++p) w.u(1, BitsAt(tail, p, 1));
  return NalUnit(3, 7, w.bytes());
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

// Random units with random header bytes behind the tiny stream's SPS and PPS.
Bytes RandomUnits(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> units;
  for (int i = 0; i < count; ++i) units.push_back(RandomBytes(1 + rng() % 64, rng()));
  return WithUnits(units);
}

struct HostileCase {
  const char* name;
  std::function<Bytes()> make;
  const char* error;    // the refusal box, or nullptr for a run that ends "Done!"
  const char* warning;  // a warning that must be among those shown, or nullptr
  int pictures;         // synthesized picture-timing units expected, or -1
};

// Names the case in test listings.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kCases[] = {
    // Files without any stream in them.
    {"EmptyFile", [] { return Bytes(); }, nullptr, nullptr, 0},
    {"AllZero1MB", [] { return Bytes(1 << 20, 0x00); }, nullptr, nullptr, 0},
    {"AllZero9MB", [] { return Bytes(9000000, 0x00); }, nullptr, "GetAnnexbNALU can't read start code", 0},
    {"AllFF1MB", [] { return Bytes(1 << 20, 0xFF); }, nullptr, nullptr, 0},
    {"AllFF9MB", [] { return Bytes(9000000, 0xFF); }, nullptr, "Error while getting the Annex B NALU, exit\n", 0},
    {"Random4KB", [] { return RandomBytes(4096, 1); }, nullptr, nullptr, 0},
    {"Random3MB", [] { return RandomBytes(3 << 20, 2); }, nullptr, nullptr, -1},
    {"RandomUnitsA", [] { return RandomUnits(300, 3); }, nullptr, nullptr, -1},
    {"RandomUnitsB", [] { return RandomUnits(300, 4); }, nullptr, nullptr, -1},
    {"StartCodesOnly", [] { return Cat({{0, 0, 1, 0, 0, 1, 0, 0, 0, 1}, Bytes(1000, 0)}); }, nullptr,
     "Found NALU type 0", 0},

    // Ids outside their tables, wherever a stream names one.
    {"SpsId32",
     [] {
       SpsFields s = TinySps();
       s.seq_parameter_set_id = 32;
       return WithUnits({SpsUnit(s)});
     },
     nullptr, "Sequence Parameter Set with invalid ID 32 ignored\n", kPictures},
    {"SpsIdLargest", [] { return WithUnits({SpsWithRawId(std::string(31, '0') + "1" + std::string(31, '1'))}); },
     nullptr, "Sequence Parameter Set with invalid ID 4294967294 ignored\n", kPictures},
    {"PpsId256",
     [] {
       PpsFields p;
       p.pic_parameter_set_id = 256;
       return WithUnits({PpsUnit(p)});
     },
     nullptr, "Picture Parameter Set with invalid ID 256 ignored\n", kPictures},
    {"PpsNamesSps32",
     [] {
       PpsFields p;
       p.pic_parameter_set_id = 1;
       p.seq_parameter_set_id = 32;
       return WithUnits({PpsUnit(p)});
     },
     nullptr, "PicParset 1 names an invalid Sequence Parameter Set ID 32, ignored\n", kPictures},
    {"PpsSliceGroups9",
     [] {
       PpsFields p;
       p.num_slice_groups_minus1 = 8;
       return WithUnits({PpsUnit(p)});
     },
     nullptr, "PicParset 0: num_slice_groups_minus1 8 not supported, ignored\n", kPictures},
    {"PpsMapUnits60001",
     [] {
       PpsFields p;
       p.num_slice_groups_minus1 = 1;
       p.slice_group_map_type = 6;
       p.num_slice_group_map_units_minus1 = 60000;
       return WithUnits({PpsUnit(p)});
     },
     nullptr, "PicParset 0: num_slice_group_map_units_minus1 60000 not supported, ignored\n", kPictures},
    {"SliceNamesPps256",
     [] {
       SliceFields sl;
       sl.idr = true;
       sl.pic_parameter_set_id = 256;
       return WithUnits({SliceUnit(sl, TinySps(), TinyPps())});
     },
     nullptr, "Slice names Picture Parameter Set ID 256, outside 0 to 255; slice not analysed\n", kPictures},
    {"SliceNamesPpsLargest",
     [] {
       BitWriter w;
       w.bits("1 1");  // first_mb_in_slice 0, slice_type 0
       w.ue(4294967294u);
       w.bits("0000 1");
       w.trailing();
       return WithUnits({NalUnit(1, 1, w.bytes())});
     },
     nullptr, "Slice names Picture Parameter Set ID 4294967294, outside 0 to 255; slice not analysed\n", kPictures},
    {"SliceNamesEmptyPpsSlot",
     [] {
       SliceFields sl;
       sl.idr = true;
       sl.pic_parameter_set_id = 7;
       return WithUnits({SliceUnit(sl, TinySps(), TinyPps())});
     },
     nullptr, "Trying to use an invalid (uninitialized) Picture Parameter Set with ID 7", kPictures + 1},
    {"PocCycle300",
     [] {
       SpsFields s = TinySps();
       s.pic_order_cnt_type = 1;
       s.num_ref_frames_in_pic_order_cnt_cycle = 300;
       return Stream({SpsUnit(s), PpsUnit(TinyPps()), TinySlice(0), TinySlice(1), TinySlice(2)});
     },
     nullptr, "num_ref_frames_in_pic_order_cnt_cycle too large", 3},
    {"PocCycleLargestShortData",
     [] {
       // A cycle count of 4294967294 with three offsets: the offsets are
       // read on while data lasts, which leaves nothing for the VUI.
       BitWriter w;
       w.u(8, 100);
       w.u(8, 0);
       w.u(8, 40);
       w.ue(0);  // seq_parameter_set_id
       w.bits("010 1 1 0 0");  // chroma_format_idc 1, bit depths 0, lossless 0, no scaling matrix
       w.ue(0);  // log2_max_frame_num_minus4
       w.ue(1);  // pic_order_cnt_type
       w.bits("0 1 1");
       w.ue(4294967294u);
       w.bits("1 1 1");
       w.trailing();
       return Stream({NalUnit(3, 7, w.bytes()), PpsUnit(TinyPps()), TinySlice(0), TinySlice(1)});
     },
     "Stream must contain VUI parameters.", nullptr, -1},
    {"CpbCount40",
     [] {
       SpsFields s = TinySps();
       s.vui.nal_hrd_parameters_present_flag = 1;
       s.vui.nal_hrd.cpb_cnt_minus1 = 40;
       return Stream({SpsUnit(s), PpsUnit(TinyPps()), TinySlice(0), TinySlice(1)});
     },
     "This combination not yet supported -- contact vorpel7!", nullptr, 0},
    {"PocType3",
     [] {
       SpsFields s = TinySps();
       s.pic_order_cnt_type = 3;
       return Stream({SpsUnit(s), PpsUnit(TinyPps()), TinySlice(0), TinySlice(1)});
     },
     nullptr, "invalid sps->pic_order_cnt_type = 3\n", 2},
    {"FrameNumBits40",
     [] {
       SpsFields s = TinySps();
       s.log2_max_frame_num_minus4 = 36;
       return Stream({SpsUnit(s), PpsUnit(TinyPps()), TinySlice(0)});
     },
     nullptr, nullptr, 1},

    // Exp-Golomb words of 32 and more leading zeros.
    {"SpsId32Zeros", [] { return WithUnits({SpsWithRawId(std::string(32, '0') + "1" + std::string(32, '0'))}); },
     nullptr, nullptr, kPictures},
    {"SpsId64Zeros", [] { return WithUnits({SpsWithRawId(std::string(64, '0') + "1" + std::string(64, '1'))}); },
     "Stream must contain VUI parameters.", nullptr, -1},
    {"PpsId40Zeros",
     [] {
       BitWriter w;
       w.bits(std::string(40, '0') + "1" + std::string(40, '1'));
       w.trailing();
       return WithUnits({NalUnit(3, 8, w.bytes())});
     },
     nullptr, nullptr, kPictures},
    {"SliceFirstMb33Zeros",
     [] {
       BitWriter w;
       w.bits(std::string(33, '0') + "1" + std::string(33, '1') + "1 1 0001 1");
       w.trailing();
       return WithUnits({NalUnit(1, 1, w.bytes())});
     },
     nullptr, nullptr, kPictures + 1},
    {"RecoveryPoint32Zeros",
     [] {
       BitWriter w;
       w.bits(std::string(32, '0') + "1" + std::string(32, '1') + "0 0 00");
       while (w.pos() % 8) w.bits("0");
       Bytes payload = w.bytes();
       Bytes rbsp = {6, uint8_t(payload.size())};
       rbsp.insert(rbsp.end(), payload.begin(), payload.end());
       rbsp.push_back(0x80);
       return WithUnits({Sei(rbsp)});
     },
     nullptr, nullptr, kPictures},
    {"AllZeroRbspSlice", [] { return WithUnits({Bytes{0x41, 0, 0, 0, 0, 0, 0}}); }, nullptr,
     " Panic: All zero data sequence in RBSP", kPictures + 1},

    // payloadType and payloadSize runs of 0xFF, and sizes past the unit.
    {"SeiType515", [] { return WithUnits({Sei({0xFF, 0xFF, 0x05, 0x01, 0xAA, 0x80})}); }, nullptr, nullptr,
     kPictures},
    {"SeiTypeRunToEnd", [] { return WithUnits({Sei(Cat({Bytes(1000, 0xFF), {0xFF}}))}); }, nullptr, nullptr,
     kPictures},
    {"SeiSizeRunToEnd", [] { return WithUnits({Sei(Cat({{0x01}, Bytes(1000, 0xFF)}))}); }, nullptr, nullptr,
     kPictures},
    {"SeiTypeRun9M", [] { return WithUnits({Sei(Cat({Bytes(9000000, 0xFF), {0x01, 0x01, 0x32, 0x80}}))}); },
     nullptr, nullptr, kPictures},
    {"SeiSizeRun9M", [] { return WithUnits({Sei(Cat({{0x01}, Bytes(9000000, 0xFF), {0x01, 0x32, 0x80}}))}); },
     nullptr, nullptr, kPictures},
    {"SeiPicTimingClaims10Has2", [] { return WithUnits({Sei({0x01, 0x0A, 0x32, 0x80})}); }, nullptr, nullptr,
     kPictures},
    {"SeiPicTimingToLastByte", [] { return WithUnits({Sei({0x01, 0x02, 0x32, 0x80})}); }, nullptr, nullptr,
     kPictures},
    {"SeiRecoveryClaims50Has3", [] { return WithUnits({Sei({0x06, 0x32, 0x88, 0x10, 0x80})}); }, nullptr,
     nullptr, kPictures},
    {"SeiUserDataClaims200Has16", [] { return WithUnits({Sei(Cat({{0x05, 0xC8}, Bytes(16, 0x42)}))}); }, nullptr,
     nullptr, kPictures},
    {"SeiClaimsLargestSize", [] { return WithUnits({Sei(Cat({{0x01}, Bytes(64, 0xFF), {0xFE, 0x32, 0x80}}))}); },
     nullptr, nullptr, kPictures},
    {"SeiEmpty", [] { return WithUnits({Sei({})}); }, nullptr, nullptr, kPictures},
};

class HostileCases : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileCases, EndsWithTheExpectedOutcome) {
  const HostileCase& c = GetParam();
  const Bytes stream = c.make();
  const BytesOutcome r = ConvertBytes(stream);
  EXPECT_TRUE(r.run.input_unchanged);
  if (c.error == nullptr) {
    EXPECT_TRUE(r.run.errors.empty()) << r.run.errors.front().first;
    EXPECT_TRUE(r.run.done);
    EXPECT_TRUE(r.run.output_exists);
  } else {
    ASSERT_EQ(r.run.errors.size(), 1u);
    EXPECT_EQ(r.run.errors[0].first, c.error);
    EXPECT_FALSE(r.run.done);
  }
  if (c.warning) {
    EXPECT_TRUE(HasWarning(r.run, c.warning)) << c.warning;
  }
  if (c.pictures >= 0) {
    EXPECT_EQ(SynthesizedPicStructs(r.output), Cadence(size_t(c.pictures)));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hostile
