// How a conversion ends, as Convert reports it: the refusals with their
// exact message and caption, the failures to read the input, and a run that
// is Done writing where Options::output says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"
#include "support/stream_units.h"

namespace {

namespace fs = std::filesystem;
using cadmere::Status;
using engine_test::Bytes;
using engine_test::Run;

constexpr const char* kNoVui = "Stream must contain VUI parameters.";
constexpr const char* kNoTiming = "Stream must contain VUI timing info.";
constexpr const char* kRate = "Stream's starting frame rate must be fixed 23.976 fps.";
constexpr const char* kPicStruct = "Stream already defines picture structure!";
constexpr const char* kHrdWithoutTiming = "This combination not yet supported -- contact vorpel7!";

struct Refusal {
  const char* fixture;
  const char* message;
  const char* caption;
};

void ExpectRefused(const Run& run, const RecordingFrontend& frontend, const char* message, const char* caption) {
  EXPECT_EQ(run.result.status, Status::Refused);
  EXPECT_EQ(run.result.message, message);
  EXPECT_EQ(run.result.caption, caption);
  for (const std::string& s : frontend.statuses) EXPECT_NE(s, "Done!");
}

TEST(Results, FixturesThatAreRefused) {
  const Refusal cases[] = {
      {"no_vui.264", kNoVui, "Error"},
      {"no_timing.264", kNoTiming, "Error"},
      {"fps25.264", kRate, "Warning"},
      {"fps2997.264", kRate, "Warning"},
      {"no_fixed_rate.264", kRate, "Warning"},
      // 23.976 at first, 25 fps from its second SPS on.
      {"then25.264", kRate, "Warning"},
      // Encodes flagged for pulldown by their encoder already: 29.97 fps.
      {"hrd_vbr_pulldown.264", kRate, "Warning"},
      {"hrd_cbr_pulldown.264", kRate, "Warning"},
      // 23.976 fps whose picture-timing messages carry pic_struct.
      {"hrd_interlaced.264", kPicStruct, "Error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.fixture);
    RecordingFrontend frontend;
    ExpectRefused(engine_test::ConvertFixture(c.fixture, frontend), frontend, c.message, c.caption);
  }
}

TEST(Results, HrdParametersWithoutPictureTimingAreRefused) {
  // hrd_vbr.264 without its SEI units: HRD parameters in the SPS, but no
  // picture-timing message to carry the delays.
  const Bytes hrd_vbr = engine_test::ReadFile(engine_test::Fixture("hrd_vbr.264"));
  ASSERT_FALSE(hrd_vbr.empty()) << "missing fixture hrd_vbr.264";
  const Bytes stripped = stream::WithoutUnitsOfType(hrd_vbr, 6);
  ASSERT_LT(stripped.size(), hrd_vbr.size());
  {
    RecordingFrontend frontend;
    ExpectRefused(engine_test::ConvertBytes(stripped, frontend), frontend, kHrdWithoutTiming, "Error");
  }
  // The same with a written set of NAL, then of VCL HRD parameters only.
  for (int vcl = 0; vcl < 2; ++vcl) {
    SCOPED_TRACE(vcl ? "VCL HRD parameters" : "NAL HRD parameters");
    stream::SpsFields sps;
    sps.vui.nal_hrd_parameters_present_flag = !vcl;
    sps.vui.vcl_hrd_parameters_present_flag = vcl;
    sps.vui.nal_hrd.cpb_cnt_minus1 = 2;
    sps.vui.vcl_hrd.cpb_cnt_minus1 = 2;
    stream::SliceFields idr;
    idr.idr = true;
    idr.nal_ref_idc = 3;
    stream::SliceFields p;
    p.frame_num = 1;
    p.pic_order_cnt_lsb = 2;
    p.slice_type = 5;
    const Bytes s = stream::Stream({stream::SpsUnit(sps), stream::PpsUnit(stream::PpsFields()),
                                    stream::SliceUnit(idr, sps), stream::SliceUnit(p, sps)});
    RecordingFrontend frontend;
    ExpectRefused(engine_test::ConvertBytes(s, frontend), frontend, kHrdWithoutTiming, "Error");
  }
}

TEST(Results, InputThatCannotBeOpenedOrRead) {
  engine_test::TempDir dir;
  // Both passes read the input from its start, which a pipe or a device
  // cannot give (and opening a pipe without a writer would wait).
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  struct Case {
    const char* what;
    fs::path input;
    const char* message;
  } cases[] = {
      {"missing input", dir.File("missing.264"), "Cannot open input file"},
      {"a directory as input", dir.path(), "Cannot read input file"},
      {"a pipe as input", dir.File("pipe"), "Cannot read input file"},
      {"a device as input", "/dev/zero", "Cannot read input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingFrontend frontend;
    const cadmere::Result r = cadmere::Convert(c.input, cadmere::Options(), frontend);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.caption, "Error");
  }
}

TEST(Results, DoneWritesWhereOptionsOutputSays) {
  engine_test::TempDir dir;
  const fs::path input = dir.File("movie.264");
  ASSERT_TRUE(fs::copy_file(engine_test::Fixture("bpyramid.264"), input));

  // Beside the input, by default.
  RecordingFrontend beside;
  const cadmere::Result r1 = cadmere::Convert(input, cadmere::Options(), beside);
  EXPECT_EQ(r1.status, Status::Done);
  EXPECT_EQ(r1.message, "");
  EXPECT_EQ(r1.output, dir.File("movie.pulldown.264"));
  EXPECT_EQ(beside.statuses, (std::vector<std::string>{"Pass 1: analyzing...", "Pass 2: working...", "Done!"}));
  const Bytes default_output = engine_test::ReadFile(dir.File("movie.pulldown.264"));
  ASSERT_FALSE(default_output.empty());
  fs::remove(dir.File("movie.pulldown.264"));

  // Options::output: the same bytes there, nothing beside the input.
  fs::create_directory(dir.File("elsewhere"));
  cadmere::Options options;
  options.output = dir.File("elsewhere") / "chosen name";
  RecordingFrontend chosen;
  const cadmere::Result r2 = cadmere::Convert(input, options, chosen);
  EXPECT_EQ(r2.status, Status::Done);
  EXPECT_EQ(r2.output, options.output);
  EXPECT_EQ(engine_test::ReadFile(options.output), default_output);
  EXPECT_FALSE(fs::exists(dir.File("movie.pulldown.264")));
}

TEST(Results, DefaultOutputPathReplacesTheLastExtension) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"movie.264", "movie.pulldown.264"},
      {"a.b.c", "a.b.pulldown.264"},
      {"noext", "noext.pulldown.264"},
      {".hidden", ".hidden.pulldown.264"},
      {"dir.x/name", "dir.x/name.pulldown.264"},
      {"/clips/movie.h264", "/clips/movie.pulldown.264"},
      {"../clips/movie", "../clips/movie.pulldown.264"},
      {"movie.pulldown.264", "movie.pulldown.pulldown.264"},
  };
  for (const auto& c : cases) EXPECT_EQ(cadmere::DefaultOutputPath(c.input), fs::path(c.output)) << c.input;
}

}  // namespace
