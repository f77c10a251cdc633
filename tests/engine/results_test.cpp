// How a conversion ends, as Convert reports it: the refusals with their
// exact message and caption, the failures to read the input, and a run that
// is Done writing where Options::output says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The refusals name what was found and, where the user can help it, what
// to do.
constexpr const char* kDeclare = " If it is 23.976 film, convert it with --fps 24000/1001.";
const std::string kNoVui = std::string("Stream must contain VUI parameters.") + kDeclare;
const std::string kNoTiming = std::string("Stream must contain VUI timing info.") + kDeclare;
constexpr const char* kRate = "Stream's starting frame rate must be fixed 23.976 fps.";
const std::string kRate25 = std::string(kRate) + " The stream says 25 fps.";
const std::string kRate2997 = std::string(kRate) + " The stream says 29.97 fps.";
const std::string kRateNotFixed =
    std::string(kRate) +
    " The stream does not mark its frame rate fixed (FFmpeg's libx264 writes it so, and HandBrake at a variable "
    "frame rate)." + kDeclare;
// 25 fps left open, as FFmpeg's libx264 writes it: the cadences that take
// the rate it states come first.
const std::string kOpen25 = std::string(kRate) +
                            " The stream says 25 fps without marking it fixed: --pulldown 22 or double with --fps 25; "
                            "if it really is 23.976 film, --fps 24000/1001.";
// then25.264: six pictures at 23.976, then an SPS that says 25 fps.
constexpr const char* kRateChanges =
    "The stream's frame rate changes at picture 6 (in decode order, from 0), 0:00:00.250 in: it starts at 23.976 "
    "fps, then says 25 fps. Cut it there and convert the 23.976 fps part alone.";
constexpr const char* kFlagged32 =
    "Stream already defines picture structure! It is already flagged for 3:2 pulldown. "
    "--undo turns it back into 23.976 fps.";
constexpr const char* kFlaggedFields =
    "Stream already defines picture structure! Its pictures already carry field flags (interlaced video).";
constexpr const char* kHrdWithoutTiming =
    "The stream has HRD parameters but no picture-timing SEI, so its buffer timing cannot be kept. Encode it "
    "with picture timing (x264 --nal-hrd vbr) or without HRD parameters.";

struct Refusal {
  const char* fixture;
  std::string message;
  const char* caption;
};

// Refused, and nothing left under the output's name or beside it.
void ExpectRefused(const Run& run, const RecordingFrontend& frontend, const std::string& message,
                   const char* caption) {
  EXPECT_EQ(run.result.status, Status::Refused);
  EXPECT_EQ(run.result.message, message);
  EXPECT_EQ(run.result.caption, caption);
  for (const std::string& s : frontend.statuses) EXPECT_NE(s, "Done!");
  EXPECT_FALSE(run.output_left);
  EXPECT_EQ(run.temporaries, std::vector<std::string>{});
}

TEST(Results, FixturesThatAreRefused) {
  const Refusal cases[] = {
      {"no_vui.264", kNoVui, "Error"},
      {"no_timing.264", kNoTiming, "Error"},
      {"fps25.264", kRate25, "Warning"},
      {"fps2997.264", kRate2997, "Warning"},
      {"no_fixed_rate.264", kRateNotFixed, "Warning"},
      {"open25.264", kOpen25, "Warning"},
      // 23.976 at first, 25 fps from its second SPS on.
      {"then25.264", kRateChanges, "Warning"},
      // Encodes flagged for pulldown by their encoder already (29.97 fps):
      // the flags are what is told, before the rate.
      {"hrd_vbr_pulldown.264", kFlagged32, "Error"},
      {"hrd_cbr_pulldown.264", kFlagged32, "Error"},
      // 23.976 fps whose picture-timing messages carry pic_struct.
      {"hrd_interlaced.264", kFlaggedFields, "Error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.fixture);
    RecordingFrontend frontend;
    ExpectRefused(engine_test::ConvertFixture(c.fixture, frontend), frontend, c.message, c.caption);
  }
}

// A rate declared through Options::fps stands in for one the stream leaves
// open, never for a fixed rate that it states; another cadence takes the
// rates of its own row and names them when it refuses.
TEST(Results, DeclaredRatesAndOtherCadences) {
  const double film = 24000.0 / 1001.0;
  const struct Case {
    const char* fixture;
    double fps;
    const char* pulldown;
    Status status;
    std::string message;
  } cases[] = {
      {"no_vui.264", film, "32", Status::Done, ""},
      {"no_timing.264", film, "32", Status::Done, ""},
      {"no_fixed_rate.264", film, "32", Status::Done, ""},
      {"fps25.264", film, "32", Status::Refused, kRate25},
      // Following the advice: the cadences named take the stream at the
      // rate it states, and a rate declared for film is film.
      {"open25.264", 25, "22", Status::Done, ""},
      {"open25.264", 25, "double", Status::Done, ""},
      {"open25.264", film, "32", Status::Done, ""},
      {"open25.264", 25, "32", Status::Refused,
       kRate + std::string(" The stream says 25 fps without marking it fixed: --pulldown 22 or double with --fps 25; "
                           "if it really is 23.976 film, --fps 24000/1001. The rate declared, 25 fps, is not "
                           "23.976 fps.")},
      {"open25.264", 0, "triple", Status::Refused,
       "Stream's starting frame rate must be fixed 23.976 or 19.98 fps for --pulldown triple. The stream says 25 "
       "fps without marking it fixed: --pulldown 22 or double with --fps 25; if it really is at 23.976 or 19.98 "
       "fps, --fps 24000/1001 or 20000/1001."},
      // A declared rate that is not the cadence's is no rate at all, and
      // the refusal says so: against the one rate of the cadence, or its
      // several.
      {"no_vui.264", 25, "32", Status::Refused,
       "Stream must contain VUI parameters. The rate declared, 25 fps, is not 23.976. If it is 23.976 film, "
       "convert it with --fps 24000/1001."},
      {"no_vui.264", 24, "22", Status::Refused,
       "Stream must contain VUI parameters. The rate declared, 24 fps, is not one of these. If it is at 25 or 29.97 "
       "fps, convert it with --fps 25 or 30000/1001."},
      {"fps25.264", 0, "22", Status::Done, ""},
      {"fps2997.264", 0, "double", Status::Done, ""},
      {"main.264", 0, "triple", Status::Done, ""},
      {"fps25.264", 0, "triple", Status::Refused,
       "Stream's starting frame rate must be fixed 23.976 or 19.98 fps for --pulldown triple. "
       "The stream says 25 fps."},
      {"main.264", 0, "22", Status::Refused,
       "Stream's starting frame rate must be fixed 25 or 29.97 fps for --pulldown 22. The stream says 23.976 fps."},
      {"main.264", 0, "33", Status::Refused, "--pulldown 33: there is no such cadence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " --pulldown " + c.pulldown + " --fps " + std::to_string(c.fps));
    cadmere::Options options;
    options.fps = c.fps;
    options.pulldown = c.pulldown;
    RecordingFrontend frontend;
    const engine_test::Run run = engine_test::ConvertFixtureWith(c.fixture, options, frontend);
    EXPECT_EQ(run.result.status, c.status);
    EXPECT_EQ(run.result.message, c.message);
    if (c.status == Status::Done)
      EXPECT_FALSE(run.output.empty());
    else
      EXPECT_FALSE(run.output_left);
  }
}

// The front end words what its user does: a dialog has no --fps or --undo.
TEST(Results, RefusalsSayWhatToDoInTheFrontendsWords) {
  cadmere::Options options;
  options.declare_fps_hint = "choose %s as its frame rate";
  options.cadence_fps_hint = "choose the %c cadence at %s fps";
  options.fps_hint = "choose %s";
  options.undo_hint = "Undo gives back its %s fps frames.";
  const Refusal cases[] = {
      {"no_vui.264",
       "Stream must contain VUI parameters. If it is 23.976 film, choose 24000/1001 as its frame rate.", "Error"},
      {"no_fixed_rate.264",
       std::string(kRate) +
           " The stream does not mark its frame rate fixed (FFmpeg's libx264 writes it so, and HandBrake at a "
           "variable frame rate). If it is 23.976 film, choose 24000/1001 as its frame rate.",
       "Warning"},
      {"open25.264",
       std::string(kRate) +
           " The stream says 25 fps without marking it fixed: choose the 22 or double cadence at 25 fps; if it really "
           "is 23.976 film, choose 24000/1001.",
       "Warning"},
      {"hrd_vbr_pulldown.264",
       "Stream already defines picture structure! It is already flagged for 3:2 pulldown. Undo gives back its "
       "23.976 fps frames.",
       "Error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.fixture);
    RecordingFrontend frontend;
    ExpectRefused(engine_test::ConvertFixtureWith(c.fixture, options, frontend), frontend, c.message, c.caption);
  }
}

TEST(Results, UndoTakesOnlyFlaggedFrames) {
  cadmere::Options options;
  options.undo = true;
  for (const char* fixture : {"hrd_vbr_pulldown.264", "hrd_cbr_pulldown.264"}) {
    RecordingFrontend frontend;
    EXPECT_TRUE(engine_test::ConvertFixtureWith(fixture, options, frontend).done()) << fixture;
  }
  const Refusal cases[] = {
      {"main.264", "The stream carries no pulldown flags: nothing to undo", "Error"},
      {"field_tb.264", "The stream carries no pulldown flags: nothing to undo", "Error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.fixture);
    RecordingFrontend frontend;
    ExpectRefused(engine_test::ConvertFixtureWith(c.fixture, options, frontend), frontend, c.message, c.caption);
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

// A declared rate that a stream stating a fixed rate of its own makes moot
// is said to be unused, once, whether the run goes on or is refused; a
// rate the stream leaves open, or one that agrees, is said nothing of.
TEST(Results, DeclaredRateThatIsNotUsed) {
  const std::string note_25 = "--fps 25 is not used: the stream states a fixed rate of its own, 23.976 fps.";
  const struct {
    const char* fixture;
    double fps;
    const char* pulldown;
    Status status;
    std::vector<std::string> notes;
  } cases[] = {
      {"main.264", 25, "32", Status::Done, {note_25}},
      {"concat.264", 25, "32", Status::Done, {note_25}},  // two streams, their sets sent twice
      {"main.264", 24000.0 / 1001, "32", Status::Done, {}},
      {"main.264", 23.976, "32", Status::Done, {}},
      {"no_fixed_rate.264", 24000.0 / 1001, "32", Status::Done, {}},
      {"fps25.264", 24000.0 / 1001, "32", Status::Refused,
       {"--fps 23.976 is not used: the stream states a fixed rate of its own, 25 fps."}},
      {"main.264", 0, "32", Status::Done, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " --fps " + std::to_string(c.fps));
    cadmere::Options options;
    options.fps = c.fps;
    options.pulldown = c.pulldown;
    RecordingFrontend frontend;
    const engine_test::Run run = engine_test::ConvertFixtureWith(c.fixture, options, frontend);
    EXPECT_EQ(run.result.status, c.status) << run.result.message;
    EXPECT_EQ(frontend.notes, c.notes);
  }
  // How the front end names the rate is its own.
  cadmere::Options named;
  named.fps = 25;
  named.declared_fps_name = "The box's %s fps";
  RecordingFrontend frontend;
  engine_test::ConvertFixtureWith("main.264", named, frontend);
  const std::string note = "The box's 25 fps is not used: the stream states a fixed rate of its own, 23.976 fps.";
  EXPECT_EQ(frontend.notes, std::vector<std::string>{note});
}

// Options::describe gives the front end the facts that Check gives, once,
// between the passes; without it, none.
TEST(Results, FactsBetweenThePasses) {
  for (const char* fixture : {"bpyramid.264", "hrd_vbr.264", "field_bt.264"}) {
    SCOPED_TRACE(fixture);
    RecordingFrontend checked;
    const cadmere::StreamReport report = cadmere::Check(engine_test::Fixture(fixture), cadmere::Options(), checked);
    cadmere::Options options;
    options.describe = true;
    RecordingFrontend frontend;
    const engine_test::Run run = engine_test::ConvertFixtureWith(fixture, options, frontend);
    EXPECT_EQ(run.result.status, Status::Done);
    ASSERT_EQ(frontend.facts.size(), 1u);
    const cadmere::StreamReport& f = frontend.facts[0];
    EXPECT_EQ(f.kind, "h264");
    EXPECT_EQ(f.pictures, report.pictures);
    EXPECT_EQ(f.idr_pictures, report.idr_pictures);
    EXPECT_EQ(f.width, report.width);
    EXPECT_EQ(f.time_scale, report.time_scale);
    EXPECT_EQ(f.nal_hrd, report.nal_hrd);
    EXPECT_EQ(f.reorder_depth, report.reorder_depth);
    EXPECT_EQ(f.longest_gop_fields, report.longest_gop_fields);
    EXPECT_EQ(f.cadence, report.cadence);
    EXPECT_EQ(f.fps, report.fps);
    EXPECT_EQ(f.field_order, report.field_order);
    EXPECT_EQ(f.duration, report.duration);
    EXPECT_EQ(f.frames_shown, report.frames_shown);
    EXPECT_EQ(f.pictures_kept, report.pictures_kept);
    // The verdicts are Check's alone; the buffer model needs what only a
    // check gathers.
    EXPECT_EQ(f.convert, "");
    EXPECT_EQ(f.verdict, "");
    EXPECT_EQ(f.hrd_check, "none");
    RecordingFrontend quiet;
    engine_test::ConvertFixtureWith(fixture, cadmere::Options(), quiet);
    EXPECT_TRUE(quiet.facts.empty());
  }
}

TEST(Results, InputThatCannotBeOpenedOrRead) {
  engine_test::TempDir dir;
  // A pipe or a device is no file whose identity can be checked (and
  // opening a pipe without a writer would wait): it comes as standard input.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // A file that cannot be read for want of permission (as root, every
  // file can).
  const fs::path locked = dir.File("locked.264");
  ASSERT_TRUE(fs::copy_file(engine_test::Fixture("high.264"), locked));
  fs::permissions(locked, fs::perms::none);
  const bool permissions_hold = geteuid() != 0;
  const std::string not_plain = ": it is not a plain file (a pipe or a device); give it as - (standard input)";
  struct Case {
    const char* what;
    fs::path input;
    std::string message;
  } cases[] = {
      {"missing input", dir.File("missing.264"),
       "Cannot open input file '" + dir.File("missing.264").string() + "': No such file or directory"},
      {"a directory as input", dir.path(), "'" + dir.path().string() + "' is a folder, not a file"},
      {"a pipe as input", dir.File("pipe"), "Cannot read input file '" + dir.File("pipe").string() + "'" + not_plain},
      {"a device as input", "/dev/zero", "Cannot read input file '/dev/zero'" + not_plain},
      {"an input without read permission", locked,
       permissions_hold ? "Cannot open input file '" + locked.string() + "': Permission denied" : ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message.empty()) continue;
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
      // Converting again is never aimed at the input itself.
      {"movie.pulldown.264", "movie.pulldown.pulldown.264"},
      // What undoing added goes.
      {"movie.film.264", "movie.pulldown.264"},
      {"dir.film/movie.film.h264", "dir.film/movie.pulldown.264"},
      {"film.264", "film.pulldown.264"},
      {".film.264", ".film.pulldown.264"},
  };
  for (const auto& c : cases) EXPECT_EQ(cadmere::DefaultOutputPath(c.input), fs::path(c.output)) << c.input;
}

// Each cadence writes a name of its own, so that one's output never takes
// another's name.
TEST(Results, DefaultOutputPathByCadence) {
  const struct {
    const char* pulldown;
    const char* output;
  } cases[] = {
      {"32", "movie.pulldown.264"},          {"22", "movie.pulldown-22.264"},
      {"64", "movie.pulldown-64.264"},       {"double", "movie.pulldown-double.264"},
      {"triple", "movie.pulldown-triple.264"}, {"euro", "movie.pulldown-euro.264"},
  };
  for (const auto& c : cases) {
    cadmere::Options options;
    options.pulldown = c.pulldown;
    EXPECT_EQ(cadmere::DefaultOutputPath("movie.264", options), fs::path(c.output)) << c.pulldown;
    EXPECT_EQ(cadmere::DefaultOutputPath("movie.film.264", options), fs::path(c.output)) << c.pulldown;
    // Undoing takes off any cadence's name.
    cadmere::Options undo;
    undo.undo = true;
    EXPECT_EQ(cadmere::DefaultOutputPath(c.output, undo), fs::path("movie.film.264")) << c.pulldown;
  }
}

// Undoing names the film beside the input: a ".pulldown" that conversion
// added is taken off the stem, nothing else is.
TEST(Results, DefaultOutputPathWhenUndoing) {
  cadmere::Options undo;
  undo.undo = true;
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"movie.pulldown.264", "movie.film.264"},
      {"clip.264", "clip.film.264"},
      {"/clips/movie.pulldown.h264", "/clips/movie.film.264"},
      {"movie.pulldown", "movie.film.264"},
      {"noext", "noext.film.264"},
      // A hidden file named ".pulldown" has no stem to keep: the name stays.
      {".pulldown.264", ".pulldown.film.264"},
      {".pulldown", ".pulldown.film.264"},
      {"a.pulldown.pulldown.264", "a.pulldown.film.264"},
      {"movie.PULLDOWN.264", "movie.PULLDOWN.film.264"},
      {"movie.pulldowns.264", "movie.pulldowns.film.264"},
      {"x.pulldown/clip.264", "x.pulldown/clip.film.264"},
      {"movie.film.264", "movie.film.film.264"},
      {"movie.pulldown-33.264", "movie.pulldown-33.film.264"},
      {"movie.pulldown-.264", "movie.pulldown-.film.264"},
  };
  for (const auto& c : cases) EXPECT_EQ(cadmere::DefaultOutputPath(c.input, undo), fs::path(c.output)) << c.input;
  // The cadence does not matter when undoing: the flags tell it.
  undo.pulldown = "triple";
  EXPECT_EQ(cadmere::DefaultOutputPath("movie.pulldown-64.264", undo), fs::path("movie.film.264"));
}

// The names in the commands that messages give: quoted only where the
// shell needs it, and never taken for an option.
TEST(Results, ShellWord) {
  const struct {
    const char* path;
    const char* word;
  } cases[] = {
      {"movie.mp4", "movie.mp4"},
      {"/srv/in/clip_2-a.mp4", "/srv/in/clip_2-a.mp4"},
      {"in/my clip.mp4", "'in/my clip.mp4'"},
      {"it's.mp4", "'it'\\''s.mp4'"},
      {"-dash.mp4", "./-dash.mp4"},
      {"-my clip.mp4", "'./-my clip.mp4'"},
      {"$HOME;`x`.mp4", "'$HOME;`x`.mp4'"},
      {"caf\xc3\xa9.mp4", "caf\xc3\xa9.mp4"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(cadmere::ShellWord(c.path), c.word) << c.path;
}

}  // namespace
