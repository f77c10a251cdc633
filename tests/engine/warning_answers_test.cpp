// The user's answers to warnings, kept by the Frontend across Convert
// calls: Yes shows a text again, No silences that exact text, Cancel
// silences every later warning, ForgetAnswers starts over; another Frontend
// has answers of its own. Also how often a unit's warning comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadmere/cadmere.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"
#include "support/stream_units.h"

namespace {

using cadmere::WarningAnswer;
using engine_test::Bytes;
using Texts = std::vector<std::string>;

// Reserved unit types, told of at every unit.
const std::string kA = "Found NALU type 16, len 3 undefined, ignore NALU, moving on\n";
const std::string kB = "Found NALU type 17, len 2 undefined, ignore NALU, moving on\n";

// Two units of a reserved type, one of another, then two pictures: the
// one read of the stream says A, A, B.
Bytes StreamWithTwoWarnings() {
  const stream::SpsFields sps;
  stream::SliceFields idr;
  idr.idr = true;
  idr.nal_ref_idc = 3;
  stream::SliceFields p;
  p.slice_type = 5;
  p.frame_num = 1;
  p.pic_order_cnt_lsb = 2;
  return stream::Stream({stream::SpsUnit(sps), stream::PpsUnit(stream::PpsFields()), {0x10, 0xAA, 0xBB},
                         {0x10, 0xAA, 0xBB}, {0x11, 0xCC}, stream::SliceUnit(idr, sps), stream::SliceUnit(p, sps)});
}

// One conversion of the stream with that front end: the warnings it showed.
Texts Shown(RecordingFrontend& frontend) {
  frontend.ClearRecords();
  const engine_test::Run run = engine_test::ConvertBytes(StreamWithTwoWarnings(), frontend);
  EXPECT_TRUE(run.done()) << run.result.message;
  return frontend.warnings;
}

TEST(WarningAnswers, AStreamThatWarnsTwice) {
  RecordingFrontend frontend;
  EXPECT_EQ(Shown(frontend), (Texts{kA, kA, kB}));
}

TEST(WarningAnswers, AreKeptFromOneConversionToTheNext) {
  struct Case {
    const char* what;
    std::vector<WarningAnswer> answers;  // then Yes
    WarningAnswer later;                 // the answer once those are used
    Texts first, second;
  } cases[] = {
      {"Yes shows every text again", {}, WarningAnswer::Yes, {kA, kA, kB}, {kA, kA, kB}},
      {"No silences each text for good", {}, WarningAnswer::No, {kA, kB}, {}},
      {"No to one text silences that one only", {WarningAnswer::No}, WarningAnswer::Yes, {kA, kB}, {kB}},
      {"Yes, then No", {WarningAnswer::Yes, WarningAnswer::No}, WarningAnswer::Yes, {kA, kA, kB}, {kB}},
      {"Cancel silences every later warning", {WarningAnswer::Yes, WarningAnswer::Cancel}, WarningAnswer::Yes,
       {kA, kA}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingFrontend frontend(c.later);
    frontend.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(Shown(frontend), c.first);
    EXPECT_EQ(Shown(frontend), c.second);
  }
}

TEST(WarningAnswers, ForgetAnswersAndAnotherFrontendStartOver) {
  for (WarningAnswer silencing : {WarningAnswer::No, WarningAnswer::Cancel}) {
    SCOPED_TRACE(silencing == WarningAnswer::No ? "No" : "Cancel");
    RecordingFrontend frontend(silencing);
    EXPECT_FALSE(Shown(frontend).empty());
    EXPECT_EQ(Shown(frontend), Texts{});

    RecordingFrontend other;
    EXPECT_EQ(Shown(other), (Texts{kA, kA, kB}));

    frontend.ForgetAnswers();
    frontend.default_answer = WarningAnswer::Yes;
    EXPECT_EQ(Shown(frontend), (Texts{kA, kA, kB}));
  }
}

// Units of the extensions are no fault of the stream: each type is told of
// once a conversion, and passed through as it came.
TEST(WarningAnswers, ExtensionUnitsAreToldOfOnceAConversion) {
  const stream::SpsFields sps;
  stream::SliceFields idr;
  idr.idr = true;
  idr.nal_ref_idc = 3;
  const Bytes prefix = {0x0E, 0xAA, 0xBB}, subset = {0x0F, 0xCC};
  const Bytes s = stream::Stream({stream::SpsUnit(sps), stream::PpsUnit(stream::PpsFields()), prefix, prefix,
                                  subset, stream::SliceUnit(idr, sps), prefix});
  RecordingFrontend frontend;
  const engine_test::Run run = engine_test::ConvertBytes(s, frontend);
  ASSERT_TRUE(run.done()) << run.result.message;
  EXPECT_EQ(frontend.warnings,
            (Texts{"NAL unit type 14 (prefix unit of a scalable or multiview stream) is passed through unchanged\n",
                   "NAL unit type 15 (subset sequence parameter set) is passed through unchanged; in a multiview "
                   "(3D) stream the second view keeps its own timing and is not flagged\n"}));
  std::vector<Bytes> extensions;
  for (const Bytes& u : stream::SplitUnits(run.output))
    if (stream::UnitType(u) == 14 || stream::UnitType(u) == 15) extensions.push_back(u);
  EXPECT_EQ(extensions, (std::vector<Bytes>{prefix, prefix, subset, prefix}));
}

}  // namespace
