// The hostile-case table: units and files that no encoder writes, each run
// through Convert. Whatever the input, the run ends Done or with the one
// refusal expected (never a crash, a failure or a sanitizer finding), the
// warning expected is among those shown, and a run that is Done gives every
// picture its picture-timing unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hostile/hostile_streams.h"
#include "support/engine_outcome.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"

namespace hostile {
namespace {

constexpr int kPictures = 6;

Bytes WithUnits(const std::vector<Bytes>& extra) { return hostile::WithUnits(extra, kPictures); }

// An SPS of the tiny stream whose bits up to seq_parameter_set_id are given
// raw, followed by the rest of the tiny set from chroma_format_idc on.
Bytes SpsWithRawId(const std::string& id_bits) {
  stream::BitWriter w;
  w.u(8, 100);
  w.u(8, 0);
  w.u(8, 40);
  w.bits(id_bits);
  const Bytes tail = stream::SpsRbsp(TinySps());
  // Bit 24 of the tiny set is its seq_parameter_set_id 0 ("1").
  for (int64_t p = 25; p < int64_t(tail.size()) * 8; ++p) w.u(1, stream::BitsAt(tail, p, 1));
  return stream::NalUnit(3, 7, w.bytes());
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

// Random units with random header bytes behind the tiny stream's SPS, PPS
// and first picture: that picture makes it a stream of video, so that both
// passes read the random units (one of them may be an end of stream, which
// leaves out what follows).
Bytes RandomUnits(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> units = TinyUnits(kPictures);
  std::vector<Bytes> random;
  for (int i = 0; i < count; ++i) random.push_back(RandomBytes(1 + rng() % 64, rng()));
  units.insert(units.begin() + 3, random.begin(), random.end());
  return stream::Stream(units);
}

Bytes Sei(const Bytes& rbsp) { return stream::SeiUnit(rbsp); }

stream::Bytes Stream(const std::vector<Bytes>& units) { return stream::Stream(units); }
using stream::Cat;

struct HostileCase {
  const char* name;
  std::function<Bytes()> make;
  const char* refusal;  // the refusal expected, or nullptr for a run that is Done
  const char* warning;  // a text that must be within one of the warnings shown, or nullptr
  int pictures;         // synthesized picture-timing units expected, or -1
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kNoVideo = "No H.264 video found in the file";
constexpr const char* kNoVui =
    "Stream must contain VUI parameters. If it is 23.976 film, convert it with --fps 24000/1001.";

const HostileCase kCases[] = {
    // Files without any stream in them: no video, the empty one (what a
    // failed encode leaves) said to be empty.
    {"EmptyFile", [] { return Bytes(); }, "No H.264 video found in the file (it is empty)", nullptr, 0},
    {"AllZero1MB", [] { return Bytes(1 << 20, 0x00); }, kNoVideo, nullptr, 0},
    {"AllZero9MB", [] { return Bytes(9000000, 0x00); }, kNoVideo, nullptr, 0},
    // Zero bytes before the first start code are leading_zero_8bits, as
    // many as there are: they do not count against the search for it.
    {"Zeros9MBThenStream", [] { return Cat({Bytes(9000000, 0x00), WithUnits({})}); }, nullptr, nullptr, kPictures},
    {"Zeros9MBRandomThenStream", [] { return Cat({Bytes(9000000, 0x00), Bytes(8000000, 0xFF), WithUnits({})}); },
     kNoVideo, "No start code (00 00 01) found in 8,000,000 bytes", 0},
    {"AllFF1MB", [] { return Bytes(1 << 20, 0xFF); }, kNoVideo, nullptr, 0},
    {"AllFF9MB", [] { return Bytes(9000000, 0xFF); }, kNoVideo, "Error while getting the Annex B NALU, exit\n", 0},
    {"Random4KB", [] { return RandomBytes(4096, 1); }, kNoVideo, nullptr, 0},
    {"Random3MB", [] { return RandomBytes(3 << 20, 2); }, kNoVideo, nullptr, 0},
    {"RandomUnitsA", [] { return RandomUnits(300, 3); }, nullptr, nullptr, -1},
    {"RandomUnitsB", [] { return RandomUnits(300, 4); }, nullptr, nullptr, -1},
    {"StartCodesOnly", [] { return Cat({{0, 0, 1, 0, 0, 1, 0, 0, 0, 1}, Bytes(1000, 0)}); }, kNoVideo,
     "NAL unit type 0 (unspecified) is passed through unchanged", 0},

    // Ids outside their tables, wherever a stream names one.
    {"SpsId32",
     [] {
       stream::SpsFields s = TinySps();
       s.seq_parameter_set_id = 32;
       return WithUnits({stream::SpsUnit(s)});
     },
     nullptr, "Sequence Parameter Set with invalid ID 32 ignored\n", kPictures},
    {"SpsIdLargest", [] { return WithUnits({SpsWithRawId(std::string(31, '0') + "1" + std::string(31, '1'))}); },
     nullptr, "Sequence Parameter Set with invalid ID 4294967294 ignored\n", kPictures},
    {"PpsId256",
     [] {
       stream::PpsFields p;
       p.pic_parameter_set_id = 256;
       return WithUnits({stream::PpsUnit(p)});
     },
     nullptr, "Picture Parameter Set with invalid ID 256 ignored\n", kPictures},
    {"PpsNamesSps32",
     [] {
       stream::PpsFields p;
       p.pic_parameter_set_id = 1;
       p.seq_parameter_set_id = 32;
       return WithUnits({stream::PpsUnit(p)});
     },
     nullptr, "PicParset 1 names an invalid Sequence Parameter Set ID 32, ignored\n", kPictures},
    {"PpsSliceGroups9",
     [] {
       stream::PpsFields p;
       p.num_slice_groups_minus1 = 8;
       return WithUnits({stream::PpsUnit(p)});
     },
     nullptr, "PicParset 0: num_slice_groups_minus1 8 not supported, ignored\n", kPictures},
    {"SliceNamesPps256",
     [] {
       stream::SliceFields sl;
       sl.idr = true;
       sl.pic_parameter_set_id = 256;
       return WithUnits({stream::SliceUnit(sl, TinySps())});
     },
     nullptr, "Slice names Picture Parameter Set ID 256, outside 0 to 255; slice not analysed\n", kPictures},
    {"SliceNamesPpsLargest",
     [] {
       stream::BitWriter w;
       w.bits("1 1");  // first_mb_in_slice 0, slice_type 0
       w.ue(4294967294u);
       w.bits("0000 1");
       w.trailing();
       return WithUnits({stream::NalUnit(1, 1, w.bytes())});
     },
     nullptr, "Slice names Picture Parameter Set ID 4294967294, outside 0 to 255; slice not analysed\n", kPictures},
    {"SliceNamesEmptyPpsSlot",
     [] {
       stream::SliceFields sl;
       sl.idr = true;
       sl.pic_parameter_set_id = 7;
       return WithUnits({stream::SliceUnit(sl, TinySps())});
     },
     nullptr, "Trying to use an invalid (uninitialized) Picture Parameter Set with ID 7", kPictures + 1},
    // The count is taken as 255: the set is read on from the wrong place,
    // and the values that land in its timing are not 23.976 fps.
    {"PocCycle300",
     [] {
       stream::SpsFields s = TinySps();
       s.pic_order_cnt_type = 1;
       s.num_ref_frames_in_pic_order_cnt_cycle = 300;
       return Stream({stream::SpsUnit(s), stream::PpsUnit(TinyPps()), TinySlice(0), TinySlice(1), TinySlice(2)});
     },
     "Stream's starting frame rate must be fixed 23.976 fps. The stream says 0.5 fps.",
     "Sequence Parameter Set 0: num_ref_frames_in_pic_order_cnt_cycle is 300, outside 0 to 255\n", -1},
    {"PocCycleLargestShortData",
     [] {
       // A cycle count of 4294967294 with three offsets: the offsets are
       // read on while data lasts, which leaves nothing for the VUI.
       stream::BitWriter w;
       w.u(8, 100);
       w.u(8, 0);
       w.u(8, 40);
       w.ue(0);                // seq_parameter_set_id
       w.bits("010 1 1 0 0");  // chroma_format_idc 1, bit depths 0, no bypass, no scaling matrix
       w.ue(0);                // log2_max_frame_num_minus4
       w.ue(1);                // pic_order_cnt_type
       w.bits("0 1 1");
       w.ue(4294967294u);
       w.bits("1 1 1");
       w.trailing();
       return Stream({stream::NalUnit(3, 7, w.bytes()), stream::PpsUnit(TinyPps()), TinySlice(0), TinySlice(1)});
     },
     kNoVui, nullptr, -1},
    {"CpbCount40",
     [] {
       stream::SpsFields s = TinySps();
       s.vui.nal_hrd_parameters_present_flag = 1;
       s.vui.nal_hrd.cpb_cnt_minus1 = 40;
       return Stream({stream::SpsUnit(s), stream::PpsUnit(TinyPps()), TinySlice(0), TinySlice(1)});
     },
     "The stream has HRD parameters but no picture-timing SEI, so its buffer timing cannot be kept. Encode it "
     "with picture timing (x264 --nal-hrd vbr) or without HRD parameters.",
     "Sequence Parameter Set 0: cpb_cnt_minus1 is 40, outside 0 to 31\n", -1},
    {"PocType3",
     [] {
       stream::SpsFields s = TinySps();
       s.pic_order_cnt_type = 3;
       return Stream({stream::SpsUnit(s), stream::PpsUnit(TinyPps()), TinySlice(0), TinySlice(1)});
     },
     nullptr, "Sequence Parameter Set 0: pic_order_cnt_type is 3, outside 0 to 2\n", 2},
    {"FrameNumBits40",
     [] {
       stream::SpsFields s = TinySps();
       s.log2_max_frame_num_minus4 = 36;
       return Stream({stream::SpsUnit(s), stream::PpsUnit(TinyPps()), TinySlice(0)});
     },
     nullptr, "Sequence Parameter Set 0: log2_max_frame_num_minus4 is 36, outside 0 to 12\n", 1},

    // Exp-Golomb words of 32 and more leading zeros: taken as the end of
    // the data, which leaves a set without VUI.
    {"SpsId32Zeros", [] { return WithUnits({SpsWithRawId(std::string(32, '0') + "1" + std::string(32, '0'))}); },
     kNoVui, "Sequence Parameter Set 0 ends before its last syntax element\n", -1},
    {"SpsId64Zeros", [] { return WithUnits({SpsWithRawId(std::string(64, '0') + "1" + std::string(64, '1'))}); },
     kNoVui, "Sequence Parameter Set 0 ends before its last syntax element\n", -1},
    {"PpsId40Zeros",
     [] {
       stream::BitWriter w;
       w.bits(std::string(40, '0') + "1" + std::string(40, '1'));
       w.trailing();
       return WithUnits({stream::NalUnit(3, 8, w.bytes())});
     },
     nullptr, nullptr, kPictures},
    {"SliceFirstMb33Zeros",
     [] {
       stream::BitWriter w;
       w.bits(std::string(33, '0') + "1" + std::string(33, '1') + "1 1 0001 1");
       w.trailing();
       return WithUnits({stream::NalUnit(1, 1, w.bytes())});
     },
     nullptr, nullptr, kPictures + 1},
    {"RecoveryPoint32Zeros",
     [] {
       stream::BitWriter w;
       w.bits(std::string(32, '0') + "1" + std::string(32, '1') + "0 0 00");
       while (w.pos() % 8) w.bits("0");
       const Bytes payload = w.bytes();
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

bool Shown(const std::vector<std::string>& warnings, const std::string& text) {
  for (const std::string& w : warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

class HostileCases : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileCases, EndWithTheExpectedOutcome) {
  const HostileCase& c = GetParam();
  RecordingFrontend frontend;
  const engine_test::Run run = engine_test::ConvertBytes(c.make(), frontend);
  if (c.refusal == nullptr) {
    ASSERT_EQ(run.result.status, cadmere::Status::Done) << run.result.message;
  } else {
    EXPECT_EQ(run.result.status, cadmere::Status::Refused);
    EXPECT_EQ(run.result.message, c.refusal);
    EXPECT_FALSE(run.output_left);
  }
  EXPECT_EQ(run.temporaries, std::vector<std::string>{});
  if (c.warning) {
    EXPECT_TRUE(Shown(frontend.warnings, c.warning)) << c.warning;
  }
  if (c.pictures >= 0) {
    EXPECT_EQ(stream::SynthesizedPicStructs(run.output), stream::Cadence(size_t(c.pictures)));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hostile
