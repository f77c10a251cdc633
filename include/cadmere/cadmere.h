// Cadmere's engine: flags an H.264 (AVC) Annex B elementary stream coded at
// 23.976 frames per second for 3:2 pulldown, so that players show it at
// 29.97, without changing a coded picture.
//
// One call of Convert is one conversion: it reads the input once, writes
// the output and returns how it ended (cadmere/stream.h has the same
// engine for streams that are not files). Nothing survives from one call to the
// next except what the caller's Frontend keeps (the user's answers to
// warnings). Calls on different threads, with different files and
// front ends, do not see each other.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

// What the shared library exports: this API alone, everything else in it
// hidden.
#if defined(__GNUC__) && !defined(_WIN32)
#define CADMERE_API __attribute__((visibility("default")))
#else
#define CADMERE_API
#endif

namespace cadmere {

// What the command line does when it is given no options.
struct Options {
  // Undo pulldown instead: a stream flagged for 3:2 pulldown back to
  // 23.976 progressive frames, losslessly.
  bool undo = false;
  // The cadence to flag, as --pulldown names it: "32" (5, 4, 6, 3 for
  // 23.976 film), "22", "64", "double", "triple" or "euro".
  std::string pulldown = "32";
  // Where the output goes; empty: DefaultOutputPath.
  std::filesystem::path output;
  // Whether the finished output may replace a file of its name. False: the
  // name is taken only if it is still free when the output is done, so
  // that a file made meanwhile (by another program, or another run
  // writing the same name) is kept; the conversion then fails with
  // "Output file exists".
  bool replace_output = true;
  // The frame rate the caller declares for a stream that leaves its rate
  // open (no timing, or timing not marked fixed); 0: none declared. It
  // never overrides a fixed rate that the stream states.
  double fps = 0;
  // How the front end's user declares the rate, for the refusals that
  // suggest it ("%s" stands for the rate, as --fps writes it).
  std::string declare_fps_hint = "convert it with --fps %s";
  // For a stream that states, without marking it fixed, a rate that other
  // cadences take: how the user picks them at that rate ("%c" stands for
  // the cadences, "22 or double"; "%s" for the rate), and how the user
  // declares the rate of the cadence asked for instead ("%s": the rate).
  std::string cadence_fps_hint = "--pulldown %c with --fps %s";
  std::string fps_hint = "--fps %s";
  // How the user undoes pulldown, for the refusal of a stream flagged
  // already ("%s" stands for the rate it gives back).
  std::string undo_hint = "--undo turns it back into %s fps.";
  // How the front end's user named the declared rate, for the note that a
  // stream stating a fixed rate of its own does not use it ("%s" stands
  // for the rate).
  std::string declared_fps_name = "--fps %s";
  // Tell Frontend::Facts what the stream is, once pass 1 has read it.
  bool describe = false;

  // Film and video in one stream: the presentation time of every picture,
  // in display order, in units of 1/presentation_timescale seconds (a
  // timestamps file's milliseconds, a container's time base). Given, the
  // output is timed at 59.94 fields a second and every picture is shown
  // from the field nearest its time, for the fields up to the next
  // picture's, instead of on the cadence's cycle. Empty: the cadence.
  // Refused when undoing, and where they are more or fewer than the
  // stream's pictures, go backwards, or leave a picture less than two
  // fields (ReadTimestampsFile reads them from a timestamps file).
  std::vector<int64_t> presentation_times;
  int64_t presentation_timescale = 1000;

  // Check only. The cadence the stream must be flagged for, as --pulldown
  // names it, or "film" for an unflagged progressive stream at 23.976 or 24
  // fps; empty: none. StreamReport::verdict then says whether it is.
  std::string expect;
  // A delivery's rule set the stream must keep to ("bluray"); empty: none.
  std::string target;
  // Check only: fill StreamReport::display_times.
  bool display_times = false;
};

struct StreamReport;

enum class WarningAnswer {
  Yes,     // keep showing this warning
  No,      // do not show this exact text again
  Cancel,  // show no more warnings
};

// How a conversion reaches its user. Every operation has a harmless
// default, so a caller overrides only what it shows. The operations are
// called on the thread that runs Convert.
class CADMERE_API Frontend {
 public:
  virtual ~Frontend() = default;
  // The status line: "Pass 1: analyzing...", "Pass 2: working...", "Done!".
  virtual void Status(const std::string& text);
  // Progress of the run by bytes read, 0 to 100.
  virtual void Progress(int percent);
  // Progress of a run whose input's size is not known (a pipe): the bytes
  // read so far.
  virtual void ProgressBytes(uint64_t bytes);
  // A warning (the run goes on whatever the answer); the default answers Yes.
  virtual WarningAnswer Warning(const std::string& text);
  // Polled before each picture; true ends the run.
  virtual bool AbortRequested();
  // Something the user asked for that the stream makes moot, said once a
  // run (the run goes on): "--fps 25 is not used: ...".
  virtual void Note(const std::string& text);
  // With Options::describe: the stream's facts, as Check gives them, once
  // pass 1 has read it. The verdicts are not filled: convert and undo are
  // empty, and so are verdict, summary and the rates; hrd_check is "none".
  virtual void Facts(const StreamReport& report);

  // Called by the engine for every warning: asks through Warning unless the
  // user has silenced this text, or all warnings, in this or an earlier
  // conversion with this front end.
  void Report(const std::string& text);
  // Forgets the user's answers.
  void ForgetAnswers();

 private:
  std::unordered_set<std::string> silenced_;
  bool all_silenced_ = false;
};

enum class Status {
  Done,     // the output is complete
  Refused,  // the stream is not one Cadmere converts
  Failed,   // input, output or memory failed, or the input changed
  Aborted,  // Frontend::AbortRequested said so
};

struct Result {
  Status status = Status::Done;
  std::string message;  // empty for Done
  std::string caption;  // "Error" or "Warning", as the message is captioned
  std::filesystem::path output;
  // A stream's output has been written in part: it ends at a unit
  // boundary, where the message says it stopped.
  bool output_incomplete = false;
  // The output's reader went away (a broken pipe); the message is empty.
  bool broken_pipe = false;
};

CADMERE_API Result Convert(const std::filesystem::path& input, const Options& options, Frontend& frontend);

// The presentation times of a timestamps file of format v2, as mkvextract,
// x264 --tcfile-out and scripts write them: a "# timestamp format v2" line,
// then the time of every picture in display order, in milliseconds (with
// decimals or not), one a line. For Options::presentation_times and
// presentation_timescale.
struct Timestamps {
  std::vector<int64_t> times;  // in units of 1/timescale seconds
  int64_t timescale = 1000000000;
  // Why they could not be read, naming the file and the line; empty when
  // they were. A file that gives no times is not read either.
  std::string error;
};
CADMERE_API Timestamps ReadTimestampsFile(const std::filesystem::path& path);
// The same of a file's text: the error names the line alone.
CADMERE_API Timestamps ParseTimestamps(const std::string& text);

// A stretch of a stream whose flags mix cadences (film and video in one
// stream): pictures first to end (display order from 0, end not among
// them), shown from `from` to `to` seconds into the stream.
struct Stretch {
  // As --pulldown names the cadence ("32", "22", "double", ...), "2332", or
  // "other" for pictures that follow none.
  std::string name;
  // The name in words: "3:2 pulldown", "two fields a picture", "frame
  // doubling", "no cadence".
  std::string words;
  int64_t first = 0, end = 0;
  double from = 0, to = 0;
};

// What one read of a file tells: what it is, what its stream is, the
// cadence its flags follow and where it breaks, and what Convert would do
// with it (under the same Options) and whether it can be undone.
struct StreamReport {
  // "h264", "mp4", "matroska", "mpeg-ts", "h265", "yuv4mpeg", "empty" or
  // "unknown".
  std::string kind = "unknown";
  // Set when the file could not be read; the rest is then empty.
  std::string error;

  // Of the first picture's SPS.
  bool have_sps = false;
  uint32_t profile_idc = 0, level_idc = 0;
  // As Annex A names them, the constraint flags counted: "Constrained
  // Baseline", "High 10 Intra"; "3.1", "1b".
  std::string profile, level;
  uint32_t width = 0, height = 0;  // after cropping
  bool cropping_valid = true;      // false: the cropping takes the whole picture; the size is uncropped
  uint32_t chroma_format_idc = 0, bit_depth_luma = 8, bit_depth_chroma = 8;
  bool timing_info_present = false;
  uint32_t num_units_in_tick = 0, time_scale = 0, fixed_frame_rate_flag = 0;
  bool nal_hrd = false, vcl_hrd = false;

  int64_t pictures = 0;  // frames and field pairs
  // Those that converting or undoing keeps: fewer where an end-of-stream
  // unit comes before the end of the file (what follows it is left out).
  int64_t pictures_kept = 0;
  int64_t idr_pictures = 0;
  // The longest run from an IDR picture or a recovery point to the next,
  // in display order (as a player's key frames are spaced).
  int64_t longest_gop_pictures = 0, longest_gop_fields = 0;
  double longest_gop_seconds = 0;
  int64_t reorder_depth = 0;  // most pictures decoded before one and shown after it

  bool pic_struct_present = false;
  // "none", or as --pulldown names them ("32", "22", "64", "double",
  // "triple", "euro"), "2332", "other", or "mixed" where the flags follow
  // one cadence in places and another elsewhere (film and video in one
  // stream).
  std::string cadence = "none";
  // Pictures, in display order from 0, that do not continue the cadence
  // (for "other" and "mixed": the field parity), and when each is shown, in
  // seconds.
  std::vector<int64_t> cadence_breaks;
  std::vector<double> cadence_break_seconds;
  // Where the flags mix cadences (cadence "mixed"): its stretches, one
  // after the other, covering every picture; cadence_breaks then holds
  // where the field parity breaks. Empty for a stream of one cadence.
  std::vector<Stretch> stretches;

  std::string convert = "ok";  // or the refusal, as Convert gives it
  std::string undo = "ok";     // or why not
  // The rate converting and undoing give, as a fraction ("30000/1001");
  // empty where they are refused.
  std::string convert_fps, undo_fps;
  // Converting is refused because the stream is flagged already.
  bool flagged_already = false;

  // The rate pictures are shown at, time_scale / (2 num_units_in_tick) as a
  // fraction in lowest terms ("30000/1001", "25/1"); empty without timing.
  std::string fps;
  // "tff", "bff" or "progressive": of the first picture shown.
  std::string field_order = "progressive";
  // Seconds shown, from the flags (a picture without pic_struct shows a
  // frame), and the frames of fps that is.
  double duration = 0;
  int64_t frames_shown = 0;
  // Of a flagged stream: the pictures without pic_struct, and the first of
  // them in display order with when it is shown.
  int64_t pictures_without_flags = 0;
  int64_t first_without_flags = -1;
  double first_without_flags_seconds = 0;
  bool field_pictures = false;  // some pictures are coded as fields
  // Of the first picture's SPS.
  bool frame_mbs_only_flag = true;
  bool vui_pic_struct_present_flag = false;
  uint32_t nal_cpb_count = 0, vcl_cpb_count = 0;  // cpb_cnt_minus1 + 1; 0 without that HRD
  int64_t max_slices_per_picture = 0;

  // H.264 Annex C's buffer model for the first CPB of the NAL HRD (else of
  // the VCL HRD): "ok", the first fault ("underflow at picture N (decode
  // order): ...", "overflow at picture N", "removal times out of order at
  // picture N"), or "none" without HRD.
  std::string hrd_check = "none";

  // "ok" where the stream's own flags, if it has any, follow a cadence
  // without a break and every picture is timed; with Options::expect,
  // where it is flagged for that cadence at its rate. Else the first of
  // reasons, which says every one.
  std::string verdict = "ok";
  std::vector<std::string> reasons;
  // The flags in words: "Flagged for 3:2 pulldown, 29.97 fps, no break",
  // "Not flagged, 23.976 fps, progressive"; empty where no stream was read.
  std::string summary;
  // With Options::target: every rule of its set the stream breaks.
  std::vector<std::string> target_faults;

  // Of a container: the track converted (from 1), and the duration the
  // container gives it in seconds (0 where it gives none); 0 and 0 for an
  // elementary stream.
  int container_track = 0;
  double container_duration = 0;

  // With Options::display_times: when each picture is shown, in display
  // order, in units of 1/display_timescale seconds from the first picture:
  // as the flags give it, a picture without pic_struct (or any picture of
  // an unflagged stream) taking a frame of the stream's timing. Empty, with
  // a display_timescale of 0, where the stream states no timing.
  std::vector<int64_t> display_times;
  int64_t display_timescale = 0;

  // Frontend::AbortRequested ended the read: the rest says nothing.
  bool aborted = false;
};

CADMERE_API StreamReport Check(const std::filesystem::path& input, const Options& options, Frontend& frontend);

// Writes a checked stream's display times (StreamReport::display_times,
// Check with Options::display_times) to file as a timestamps v2 file: "#
// timestamp format v2", then each picture's time in milliseconds, a line
// each, in display order. Written as an output is: under a temporary name
// beside file, which takes file's name only once it is complete; replace
// as Options::replace_output. Done, or Failed with what went wrong.
CADMERE_API Result WriteDisplayTimes(const std::filesystem::path& file, const StreamReport& report, bool replace);

// The output path that Convert uses when Options::output is empty: beside
// the input, named like it with its last extension replaced by the
// cadence's: ".pulldown.264" for 3:2, ".pulldown-22.264", ".pulldown-64.264",
// ".pulldown-double.264", ".pulldown-triple.264" or ".pulldown-euro.264"
// for the others, a trailing ".film" of the name's stem dropped (x.film.264
// gives x.pulldown.264); when undoing, any of those of the name's stem
// dropped and the last extension replaced by ".film.264". Where the build
// reads containers, a container's extension (.mkv, .mp4, .m4v, .mov, .ts,
// .m2ts, .mts) is kept instead of ".264": "movie.pulldown.mkv".
CADMERE_API std::filesystem::path DefaultOutputPath(const std::filesystem::path& input, const Options& options = Options());

// A path as one word of a command for the system's shell, as the messages
// give it in the commands they suggest: as it is where it needs no quotes,
// else quoted (POSIX: 'my clip.mp4', each ' as '\''; Windows: "my
// clip.mp4"); a name that starts with '-' gets "./" before it, so that no
// program takes it for an option.
CADMERE_API std::string ShellWord(const std::filesystem::path& path);

// "Cadmere 0.3".
CADMERE_API const char* VersionString();

}  // namespace cadmere
