// The command line: what it asks for, parsed as FFmpeg and x264 users
// expect.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class Overwrite { Ask, Always, Never };

struct CliOptions {
  bool quiet = false;
  bool no_progress = false;  // --no-progress: the messages without the bar
  bool verbose = false;      // -v: the stream's facts with each file's lines
  bool no_prompt = false;
  bool undo = false;
  bool check = false;  // --check: report, write nothing
  bool json = false;   // --json: the reports as JSON Lines
  std::string expect;  // --expect: the cadence each report must show
  std::string target;  // --target: the delivery rules each report must keep
  std::filesystem::path timecodes_out;  // --timecodes-out: the display times of the one FILE checked
  std::string pulldown = "32";
  Overwrite overwrite = Overwrite::Ask;
  std::filesystem::path output;      // -o: the output of the one input
  std::filesystem::path output_dir;  // -d: every output, under its default name
  double fps = 0;                    // --fps: the rate declared, 0 for none
  std::string fps_text;              // and as it was written
  // --timecodes: the timestamps file of the one FILE, and its times once
  // read (before the conversion starts).
  std::filesystem::path timecodes;
  std::vector<int64_t> times;
  int64_t timescale = 1000;
  std::vector<std::filesystem::path> files;
};

// Parses argv (on Windows from the wide command line) and checks that the
// options go together and that -d names a folder, before any file is
// touched. Returns -1 to go on, else the exit status (0 after --help or
// --version, 2 for a usage error, its message printed).
int ParseCommandLine(const std::vector<std::filesystem::path>& args, CliOptions& options);
