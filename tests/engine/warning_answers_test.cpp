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
const std::string kA = "NAL unit type 16 (reserved) is passed through unchanged\n";
const std::string kB = "NAL unit type 17 (reserved) is passed through unchanged\n";

// Two units of a reserved type (of two lengths: the text is the type's),
// one of another, then two pictures: the one read of the stream says A, A, B.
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
                         {0x10, 0xAA, 0xBB, 0xCC}, {0x11, 0xCC}, stream::SliceUnit(idr, sps), stream::SliceUnit(p, sps)});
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

// Units the engine does not read are written as they came, and every unit
// of one type gets one text whatever its length: one No silences the type.
TEST(WarningAnswers, NoSilencesEveryUnitOfItsType) {
  const stream::SpsFields sps;
  stream::SliceFields idr;
  idr.idr = true;
  idr.nal_ref_idc = 3;
  const Bytes b1 = {0x03, 0xAA}, b2 = {0x03, 0xAA, 0xBB, 0xCC}, c1 = {0x04, 0xDD}, c2 = {0x04, 0xDD, 0xEE};
  const Bytes r1 = {0x17, 0x11}, r2 = {0x17, 0x11, 0x22, 0x33}, u1 = {0x1F, 0x44}, u2 = {0x1F, 0x44, 0x55};
  const std::vector<Bytes> odd = {b1, b2, c1, c2, r1, r2, u1, u2};
  std::vector<Bytes> units = {stream::SpsUnit(sps), stream::PpsUnit(stream::PpsFields()), stream::SliceUnit(idr, sps)};
  units.insert(units.end(), odd.begin(), odd.end());
  units.insert(units.end(), odd.begin(), odd.end());
  RecordingFrontend frontend(WarningAnswer::No);
  const engine_test::Run run = engine_test::ConvertBytes(stream::Stream(units), frontend);
  ASSERT_TRUE(run.done()) << run.result.message;
  EXPECT_EQ(frontend.warnings, (Texts{"NAL unit type 3 (slice data partition B) is passed through unchanged\n",
                                      "NAL unit type 4 (slice data partition C) is passed through unchanged\n",
                                      "NAL unit type 23 (reserved) is passed through unchanged\n",
                                      "NAL unit type 31 (unspecified) is passed through unchanged\n"}));
  std::vector<Bytes> written;
  for (const Bytes& u : stream::SplitUnits(run.output)) {
    const int t = stream::UnitType(u);
    if (t == 3 || t == 4 || t == 23 || t == 31) written.push_back(u);
  }
  std::vector<Bytes> twice = odd;
  twice.insert(twice.end(), odd.begin(), odd.end());
  EXPECT_EQ(written, twice);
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
