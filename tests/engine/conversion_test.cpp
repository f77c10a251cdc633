// Whole runs of the conversion over files in a temporary directory, watched
// through the recording front end.
#include "engine/conversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "engine/warning.h"
#include "support/stream_builder.h"
#include "support/test_frontend.h"

namespace fs = std::filesystem;
using stream_builder::AnnexB;
using stream_builder::Bytes;
using stream_builder::Cat;
using stream_builder::ReadFile;
using stream_builder::Repeat;
using stream_builder::WriteFile;

namespace {

const char kPass1[] = "Pass 1: analyzing...";
const char kPass2[] = "Pass 2: working...";
const char kDone[] = "Done!";
const std::vector<std::string> kAllStatuses = {kPass1, kPass2, kDone};
const std::vector<int> kAllRunControls = {1, 1, 0};

std::string UndefinedTypeText(int type, int len) {
  return "Found NALU type " + std::to_string(type) + ", len " + std::to_string(len) +
         " undefined, ignore NALU, moving on\n";
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  void TearDown() override { AbortRequested = 0; }

  fs::path input() const { return dir / "clip.264"; }
  fs::path output() const { return dir / "clip.pulldown.264"; }

  // Runs the conversion on the input as it stands.
  void Convert() {
    Files.InputFileName = input().string();
    ConversionThread();
  }
  // Writes the input, runs, and checks that the input was left alone.
  Bytes ConvertBytes(const Bytes& in) {
    WriteFile(input(), in);
    Convert();
    EXPECT_TRUE(ReadFile(input()) == in) << "the input was changed";
    EXPECT_EQ(Files.OutputFileName, output().string());
    return ReadFile(output());
  }
  void ExpectCleanRun() {
    EXPECT_EQ(Frontend.statuses, kAllStatuses);
    EXPECT_EQ(Frontend.run_controls, kAllRunControls);
    EXPECT_TRUE(Frontend.errors.empty());
  }

  stream_builder::TempDir dir;
};

// Streams without parameter sets: every unit is only copied.
TEST_F(ConversionTest, CopiesUnitsBehindFourByteStartCodes) {
  const Bytes aud = {0x09, 0xF0};
  const Bytes slice = {0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x01, 0x7F};  // no SPS yet: not analysed
  const Bytes filler = {0x0C, 0xFF, 0xFF, 0x80};
  const Bytes eos_seq = {0x0A};
  const std::string eos_early =
      "End-of-stream NAL unit before the end of the file: what follows it is left out\n";
  struct Case {
    const char* what;
    Bytes input, output;
    std::vector<std::string> warnings = {};
  } cases[] = {
      {"four-byte start codes", AnnexB({aud, slice, filler}), AnnexB({aud, slice, filler})},
      {"three-byte start codes", AnnexB({aud, slice, eos_seq, filler}, 3), AnnexB({aud, slice, eos_seq, filler})},
      {"zeros between units and before the first",
       Cat({{0, 0, 0, 0, 0, 0, 1}, aud, {0, 0, 0, 0, 0, 1}, slice, {0, 0, 1}, filler}), AnnexB({aud, slice, filler})},
      {"bytes before the first start code", Cat({{0x47, 0x40, 0x11, 0x00, 0x00, 0x02}, AnnexB({aud, filler})}),
       AnnexB({aud, filler})},
      {"trailing zeros of the last unit are escaped", Cat({AnnexB({aud, filler}), {0, 0}}),
       AnnexB({aud, Cat({filler, {0, 0, 3}})})},
      {"one trailing zero", Cat({AnnexB({aud, filler}), {0}}), AnnexB({aud, Cat({filler, {0, 3}})})},
      {"needless escapes are dropped", AnnexB({{0x01, 0x11, 0x00, 0x00, 0x03, 0x04, 0x22}}),
       AnnexB({{0x01, 0x11, 0x00, 0x00, 0x04, 0x22}})},
      {"forbidden_zero_bit unit dropped", AnnexB({aud, {0x89, 0xF0}, {0x81, 0x00, 0x00, 0x03, 0x01}, filler}),
       AnnexB({aud, filler})},
      {"end-of-stream unit in the middle ends the stream", AnnexB({aud, slice, {0x0B}, {0x0D, 0x11}, aud, filler}),
       AnnexB({aud, slice, {0x0B}}), {eos_early}},
      {"end-of-stream unit at the end", AnnexB({aud, slice, {0x0B}}), AnnexB({aud, slice, {0x0B}})},
      {"a dropped unit does not end the stream", AnnexB({aud, {0x8B}, filler}), AnnexB({aud, filler})},
      {"no start code", {0x47, 0x40, 0x11, 0x10, 0x00, 0x00}, {}},
      {"empty input", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForTest();
    WriteFile(output(), Repeat(0xEE, 5000));  // an existing output is truncated
    EXPECT_TRUE(ConvertBytes(c.input) == c.output) << testing::PrintToString(ReadFile(output()));
    ExpectCleanRun();
    EXPECT_EQ(WarningMessages(), c.warnings);
    EXPECT_TRUE(Frontend.progress.empty());  // no picture logged, the bar never moves
  }
}

TEST_F(ConversionTest, EmptyInputGivesAnEmptyOutput) {
  EXPECT_TRUE(ConvertBytes({}).empty());
  EXPECT_TRUE(fs::exists(output()));
  ExpectCleanRun();
  EXPECT_TRUE(Frontend.progress.empty());
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(ConversionTest, BackToBackStartCodesGiveAnEmptyUndefinedUnit) {
  const Bytes in = {0, 0, 0, 1, 0, 0, 1, 0x09, 0xF0};
  EXPECT_EQ(ConvertBytes(in), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0x09, 0xF0}));
  EXPECT_EQ(WarningMessages(), std::vector<std::string>(2, UndefinedTypeText(0, 0)));
}

TEST_F(ConversionTest, UndefinedTypesWarnWithTheExactText) {
  // Each unit holds one emulation prevention byte; the text gives the length
  // after its removal.
  for (int header : {0x00, 0x0D, 0x0E, 0x0F, 0x13, 0x14, 0x15, 0x17, 0x18, 0x1F, 0x7D}) {
    SCOPED_TRACE(header);
    ResetForTest();
    const Bytes unit = {uint8_t(header), 0x00, 0x00, 0x03, 0x01, 0xAA};
    const Bytes stream = AnnexB({{0x09, 0xF0}, unit, {0x0C, 0xFF, 0x80}});
    EXPECT_EQ(ConvertBytes(stream), stream);  // still written, unchanged
    ExpectCleanRun();
    const std::string text = UndefinedTypeText(header & 0x1F, 5);
    // Answered Yes (the default), the box comes again in pass 2.
    ASSERT_EQ(Frontend.warnings.size(), 2u);
    EXPECT_EQ(Frontend.warnings[0], text + kWarningQuestion);
    EXPECT_EQ(Frontend.warnings[1], text + kWarningQuestion);
  }
}

TEST_F(ConversionTest, DataPartitionWarningsFollowTheAnswers) {
  struct Case {
    int type;
    const char* text;
  } types[] = {
      {2, "data partitioning not implemented\n"},
      {3, "found data partition B without matching DP A, discarding\n"},
      {4, "found data partition C without matching DP A, discarding\n"},
  };
  struct Answer {
    WarningAnswer answer;
    size_t shown;  // boxes over both passes
  } answers[] = {{kAnswerYes, 2}, {kAnswerNo, 1}, {kAnswerCancel, 1}};
  for (const Case& t : types) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(testing::Message() << "type " << t.type << " answer " << a.answer);
      ResetForTest();
      Frontend.default_answer = a.answer;
      const Bytes stream = AnnexB({{0x09, 0xF0}, {uint8_t(0x40 | t.type), 0x12, 0x34, 0x80}});
      EXPECT_EQ(ConvertBytes(stream), stream);
      ExpectCleanRun();
      EXPECT_EQ(WarningMessages(), std::vector<std::string>(a.shown, t.text));
    }
  }
}

TEST_F(ConversionTest, SuppressionLastsIntoLaterRuns) {
  const Bytes stream = AnnexB({{0x0D, 0x01}, {0x42, 0x80}});
  Frontend.answers = {kAnswerNo, kAnswerYes};
  ConvertBytes(stream);
  // Type 13 answered No in pass 1; type 2 answered Yes, so shown in both passes.
  EXPECT_EQ(WarningMessages(), (std::vector<std::string>{UndefinedTypeText(13, 2), "data partitioning not implemented\n",
                                                         "data partitioning not implemented\n"}));

  Frontend = FrontendLog();  // a later run in the same process
  Frontend.answers = {kAnswerCancel};
  ConvertBytes(stream);
  EXPECT_EQ(WarningMessages(), (std::vector<std::string>{"data partitioning not implemented\n"}));

  Frontend = FrontendLog();  // after Cancel nothing is shown again
  ConvertBytes(AnnexB({{0x0E, 0x01}, {0x43, 0x80}, {0x44, 0x80}}));
  EXPECT_TRUE(Frontend.warnings.empty());
  ExpectCleanRun();
}

TEST_F(ConversionTest, NoStartCodeWithinTheSearchWindow) {
  const Bytes in = Cat({Repeat(0xFF, 7999999), AnnexB({{0x09, 0xF0}})});
  EXPECT_TRUE(ConvertBytes(in).empty());
  ExpectCleanRun();
  // The reader's warning, then the pass's, in each pass.
  const std::string reader = "GetAnnexbNALU can't read start code";
  const std::string pass = "Error while getting the Annex B NALU, exit\n";
  EXPECT_EQ(WarningMessages(), (std::vector<std::string>{reader, pass, reader, pass}));
}

TEST_F(ConversionTest, UnitsLargerThanTheBuffersAreCopiedWhole) {
  // 7,999,996 bytes escape to 7,999,997: with its start code the unit fills
  // an 8,000,000-byte file exactly.
  for (size_t size : {size_t(7999996), size_t(9000000)}) {
    SCOPED_TRACE(size);
    ResetForTest();
    Bytes filler = Repeat(0xFF, size);
    filler[0] = 0x0C;
    filler[size / 3] = 0x00;  // 00 00 00 01 inside: one escape
    filler[size / 3 + 1] = 0x00;
    filler[size / 3 + 2] = 0x00;
    filler[size / 3 + 3] = 0x01;
    filler.back() = 0x80;
    const Bytes escaped = stream_builder::Escape(filler);
    ASSERT_EQ(escaped.size(), size + 1);
    // The first unit runs to the end of the file, three-byte start code first.
    EXPECT_TRUE(ConvertBytes(AnnexB({escaped}, 3)) == AnnexB({escaped}));
    ResetForTest();
    EXPECT_TRUE(ConvertBytes(AnnexB({escaped, {0x09, 0xF0}, escaped})) == AnnexB({escaped, {0x09, 0xF0}, escaped}));
    ExpectCleanRun();
  }
}

// A sequence parameter set that fills an 8,000,000-byte file: its
// pic_order_cnt cycle is long enough that the parse reads on to the end of
// the unit and one byte-read further, which must stay inside the NAL buffer.
TEST_F(ConversionTest, ParameterSetFillingTheNalBufferIsReadInBounds) {
  stream_builder::BitWriter w;
  w.u(8, 0x67);
  w.u(8, 66);
  w.u(8, 0);
  w.u(8, 30);
  w.ue(0);               // seq_parameter_set_id
  w.ue(0);               // log2_max_frame_num_minus4
  w.ue(1);               // pic_order_cnt_type
  w.u(1, 0);             // delta_pic_order_always_zero_flag
  w.se(0);               // offset_for_non_ref_pic
  w.se(0);               // offset_for_top_to_bottom_field
  w.ue((1u << 27) - 2);  // num_ref_frames_in_pic_order_cnt_cycle: 00 00 1F, no start code
  Bytes sps = w.bytes();
  sps.resize(8000000 - 3, 0xFF);  // one offset_for_ref_frame of 0 per bit
  WriteFile(input(), Cat({{0, 0, 1}, sps}));
  Convert();
  // The set has no VUI after all those offsets.
  EXPECT_EQ(Frontend.errors,
            (std::vector<std::pair<std::string, std::string>>{{"Stream must contain VUI parameters.", "Error"}}));
}

// A stream with parameter sets and pictures: SPS, PPS, then per picture an
// access unit delimiter and two slices. Display order is decode order.
struct PictureStream {
  std::vector<Bytes> units;             // input units
  std::vector<size_t> first_slice;      // index in units of each picture's first slice
  Bytes input;                          // with four-byte start codes
  Bytes output;                         // what a whole run writes
  std::vector<size_t> output_unit_end;  // output size after each input unit is written
};

PictureStream MakePictureStream(int pictures) {
  using namespace stream_builder;
  PictureStream s;
  s.units = {Escape(SpsUnit()), Escape(PpsUnit())};
  for (int i = 0; i < pictures; ++i) {
    s.units.push_back({0x09, 0x10});
    s.first_slice.push_back(s.units.size());
    const bool idr = i == 0;
    s.units.push_back(SliceUnit(idr, uint32_t(i % 16), uint32_t(2 * i % 256), 0));
    s.units.push_back(SliceUnit(idr, uint32_t(i % 16), uint32_t(2 * i % 256), 150, {0x11, 0x00, 0x00}));
  }
  s.input = AnnexB(s.units);
  const int cadence[4] = {5, 4, 6, 3};
  int picture = 0;
  for (size_t u = 0; u < s.units.size(); ++u) {
    if (u == 0) {
      s.output = Cat({s.output, AnnexB({Escape(RewrittenSpsUnit())})});
    } else {
      if (picture < pictures && u == s.first_slice[size_t(picture)])
        s.output = Cat({s.output, SynthesizedPicTiming(cadence[picture++ % 4])});
      s.output = Cat({s.output, AnnexB({s.units[u]})});
    }
    s.output_unit_end.push_back(s.output.size());
  }
  return s;
}

// The bar after each picture of a pass: input bytes taken up to and with the
// picture's first slice, three start-code bytes counted per unit.
std::vector<int> ExpectedProgress(const PictureStream& s) {
  std::vector<int> out;
  uint64_t taken = 0;
  size_t picture = 0;
  for (size_t u = 0; u < s.units.size() && picture < s.first_slice.size(); ++u) {
    taken += s.units[u].size() + 3;
    if (u == s.first_slice[picture]) {
      out.push_back(int(double(taken) * 100.0 / double(s.input.size())));
      ++picture;
    }
  }
  return out;
}

TEST_F(ConversionTest, PicturesGetTimingAndTheBarMovesPerPicture) {
  const PictureStream s = MakePictureStream(10);
  ASSERT_FALSE(stream_builder::Escape(stream_builder::SpsUnit()) == stream_builder::SpsUnit());  // escapes inside
  EXPECT_TRUE(ConvertBytes(s.input) == s.output) << testing::PrintToString(ReadFile(output()));
  ExpectCleanRun();
  EXPECT_TRUE(Frontend.warnings.empty()) << testing::PrintToString(WarningMessages());
  const std::vector<int> pass = ExpectedProgress(s);
  ASSERT_EQ(pass.size(), 10u);
  EXPECT_LT(pass.back(), 100);
  for (size_t i = 1; i < pass.size(); ++i) EXPECT_LE(pass[i - 1], pass[i]);
  std::vector<int> both = pass;
  both.insert(both.end(), pass.begin(), pass.end());
  EXPECT_EQ(Frontend.progress, both);
}

TEST_F(ConversionTest, DroppedUnitsAndUnitsAfterTheEndAreNotAnalysed) {
  const PictureStream s = MakePictureStream(5);
  // Pictures 0 to 2; a copy of picture 3's first slice with forbidden_zero_bit
  // set; an end-of-stream unit; pictures 3 and 4.
  std::vector<Bytes> units(s.units.begin(), s.units.begin() + long(s.first_slice[3]));
  Bytes forbidden = s.units[s.first_slice[3]];
  forbidden[0] |= 0x80;
  units.push_back(forbidden);
  units.push_back({0x0B});
  units.insert(units.end(), s.units.begin() + long(s.first_slice[3]), s.units.end());
  const Bytes in = AnnexB(units);
  // Written: everything up to the third picture's slices, then the end of stream.
  const Bytes want = Cat({Bytes(s.output.begin(), s.output.begin() + long(s.output_unit_end[s.first_slice[3] - 1])),
                          AnnexB({{0x0B}})});
  EXPECT_TRUE(ConvertBytes(in) == want) << testing::PrintToString(ReadFile(output()));
  ExpectCleanRun();
  // Said once, in pass 1.
  EXPECT_EQ(WarningMessages(),
            std::vector<std::string>{"End-of-stream NAL unit before the end of the file: what follows it is left out\n"});
  ASSERT_EQ(Frontend.progress.size(), 6u);  // three pictures per pass
  EXPECT_EQ(Frontend.progress[0], Frontend.progress[3]);
}

TEST_F(ConversionTest, SlicesBeforeTheParameterSetsAreOnlyCopied) {
  const PictureStream s = MakePictureStream(4);
  // A picture before any SPS and PPS: neither analysed nor given timing.
  const Bytes early = stream_builder::SliceUnit(true, 0, 0);
  const Bytes in = Cat({AnnexB({{0x09, 0x10}, early}), s.input});
  const Bytes want = Cat({AnnexB({{0x09, 0x10}, early}), s.output});
  EXPECT_TRUE(ConvertBytes(in) == want) << testing::PrintToString(ReadFile(output()));
  ExpectCleanRun();
  EXPECT_EQ(Frontend.progress.size(), 8u);
}

TEST_F(ConversionTest, OutputNameTooLongForTheSystem) {
  // The input's name fits; with ".pulldown.264" the output's does not. The
  // run refuses rather than writing under a shortened name.
  const fs::path in = dir / (std::string(250, 'm') + ".264");
  WriteFile(in, AnnexB({{0x09, 0xF0}}));
  Files.InputFileName = in.string();
  ConversionThread();
  EXPECT_EQ(Frontend.errors, (std::vector<std::pair<std::string, std::string>>{{"Cannot open output file", "Error"}}));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // the input alone
}

TEST_F(ConversionTest, AbortBeforeTheFirstPicture) {
  const PictureStream s = MakePictureStream(6);
  WriteFile(output(), Repeat(0xEE, 100));
  Frontend.on_status = [](const std::string& text) {
    if (text == kPass1) AbortRequested = 1;
  };
  EXPECT_TRUE(ConvertBytes(s.input).empty());  // created or truncated, empty
  ExpectCleanRun();
  EXPECT_EQ(Frontend.progress, (std::vector<int>{0, 0}));
}

TEST_F(ConversionTest, AbortInPass1GivesAnEmptyOutput) {
  const PictureStream s = MakePictureStream(6);
  Frontend.on_progress = [](int) {
    if (Frontend.statuses.size() == 1 && Frontend.progress.size() == 2) AbortRequested = 1;
  };
  EXPECT_TRUE(ConvertBytes(s.input).empty());
  ExpectCleanRun();
  const std::vector<int> pass = ExpectedProgress(s);
  EXPECT_EQ(Frontend.progress, (std::vector<int>{pass[0], pass[1], 0, 0}));
}

TEST_F(ConversionTest, AbortInPass2KeepsAPrefixEndingOnAWholeUnit) {
  const PictureStream s = MakePictureStream(8);
  const std::vector<int> pass = ExpectedProgress(s);
  for (size_t abort_after : {size_t(0), size_t(1), size_t(3), size_t(7)}) {
    SCOPED_TRACE(abort_after);
    ResetForTest();
    Frontend.on_status = [abort_after](const std::string& text) {
      if (text == kPass2 && abort_after == 0) AbortRequested = 1;
    };
    Frontend.on_progress = [abort_after, n = pass.size()](int) {
      if (Frontend.statuses.size() == 2 && Frontend.progress.size() == n + abort_after) AbortRequested = 1;
    };
    const Bytes out = ConvertBytes(s.input);
    ExpectCleanRun();
    // The output runs up to and with the first slice of the last picture taken.
    const size_t end = abort_after == 0 ? 0 : s.output_unit_end[s.first_slice[abort_after - 1]];
    EXPECT_TRUE(out == Bytes(s.output.begin(), s.output.begin() + long(end)))
        << out.size() << " bytes, expected " << end;
    std::vector<int> progress = pass;
    progress.insert(progress.end(), pass.begin(), pass.begin() + long(abort_after));
    progress.push_back(0);
    EXPECT_EQ(Frontend.progress, progress);
    AbortRequested = 0;
  }
}

TEST_F(ConversionTest, MissingInput) {
  Convert();
  EXPECT_EQ(Frontend.errors, (std::vector<std::pair<std::string, std::string>>{{"Cannot open input file", "Error"}}));
  EXPECT_TRUE(Frontend.statuses.empty());
  EXPECT_TRUE(Frontend.run_controls.empty());
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ConversionTest, UnreadableInputStopsTheRun) {
  fs::create_directory(input());  // opens, but every read fails
  Convert();
  EXPECT_EQ(Frontend.errors, (std::vector<std::pair<std::string, std::string>>{{"Cannot read input file", "Error"}}));
  EXPECT_EQ(Frontend.statuses, (std::vector<std::string>{kPass1}));
  EXPECT_EQ(Frontend.run_controls, (std::vector<int>{1}));
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ConversionTest, OutputThatCannotBeCreated) {
  const Bytes in = AnnexB({{0x09, 0xF0}});
  fs::create_directory(output());
  WriteFile(input(), in);
  Convert();
  EXPECT_EQ(Frontend.errors, (std::vector<std::pair<std::string, std::string>>{{"Cannot open output file", "Error"}}));
  EXPECT_EQ(Frontend.statuses, (std::vector<std::string>{kPass1}));
  EXPECT_EQ(Frontend.run_controls, (std::vector<int>{1}));
  EXPECT_EQ(ReadFile(input()), in);
}

TEST_F(ConversionTest, OutputNameReachingTheInputLeavesItUntouched) {
  const PictureStream s = MakePictureStream(3);
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    ResetForTest();
    fs::remove(output());
    WriteFile(input(), s.input);
    if (hard)
      fs::create_hard_link(input(), output());
    else
      fs::create_symlink(input().filename(), output());
    Convert();
    EXPECT_EQ(Frontend.errors, (std::vector<std::pair<std::string, std::string>>{{"Cannot open output file", "Error"}}));
    EXPECT_EQ(Frontend.statuses, (std::vector<std::string>{kPass1}));
    EXPECT_TRUE(ReadFile(input()) == s.input);
  }
}

TEST_F(ConversionTest, InputGoneBeforePass2) {
  const PictureStream s = MakePictureStream(4);
  struct Case {
    const char* what;
    bool from_progress;
  } cases[] = {{"deleted when pass 1 starts", false}, {"deleted during pass 1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForTest();
    const fs::path in = input();
    if (c.from_progress)
      Frontend.on_progress = [in](int) {
        if (Frontend.progress.size() == 2) fs::remove(in);
      };
    else
      Frontend.on_status = [in](const std::string& text) {
        if (text == kPass1) fs::remove(in);
      };
    WriteFile(input(), s.input);
    Convert();
    EXPECT_EQ(Frontend.errors, (std::vector<std::pair<std::string, std::string>>{{"Cannot open input file", "Error"}}));
    EXPECT_EQ(Frontend.statuses, (std::vector<std::string>{kPass1}));
    EXPECT_EQ(Frontend.run_controls, (std::vector<int>{1}));
    EXPECT_FALSE(fs::exists(output()));
  }
}

TEST_F(ConversionTest, OutputOnAFullDisk) {
  ASSERT_TRUE(fs::exists("/dev/full")) << "this test needs /dev/full";
  PictureStream small = MakePictureStream(3);
  // A unit larger than any stream buffer fails in the write itself, not only
  // when the file is closed.
  Bytes filler = Repeat(0xFF, 300000);
  filler[0] = 0x0C;
  for (const Bytes& in : {small.input, Cat({small.input, AnnexB({filler})})}) {
    SCOPED_TRACE(in.size());
    ResetForTest();
    fs::remove(output());
    fs::create_symlink("/dev/full", output());
    WriteFile(input(), in);
    Convert();
    EXPECT_EQ(Frontend.errors, (std::vector<std::pair<std::string, std::string>>{{"Cannot write output file", "Error"}}));
    EXPECT_EQ(Frontend.statuses, (std::vector<std::string>{kPass1, kPass2}));
    EXPECT_EQ(Frontend.run_controls, (std::vector<int>{1, 1}));
    EXPECT_TRUE(ReadFile(input()) == in);
  }
}

}  // namespace
