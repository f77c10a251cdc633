#include "cli/batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "cadmere/stream.h"
#include "cli/check_report.h"
#include "cli/terminal.h"

namespace {

std::string Display(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// What the engine is asked, the same for converting and checking.
cadmere::Options EngineOptions(const CliOptions& options) {
  cadmere::Options convert;
  convert.fps = options.fps;
  convert.declared_fps_name = "--fps " + options.fps_text;
  convert.undo = options.undo;
  convert.pulldown = options.pulldown;
  convert.describe = options.verbose;
  convert.presentation_times = options.times;
  convert.presentation_timescale = options.timescale;
  return convert;
}

std::filesystem::path OutputOf(const CliOptions& options, const std::filesystem::path& input) {
  if (!options.output.empty()) return options.output;
  const std::filesystem::path name = cadmere::DefaultOutputPath(input, EngineOptions(options));
  if (!options.output_dir.empty()) return options.output_dir / name.filename();
  return name;
}

// Two spellings of one name (./a, a, dir/../a) are one output.
std::filesystem::path SameNameKey(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : key;
}

void PrintSummary(const BatchSummary& s) {
  // Counts of none are left out: "3 converted, 2 skipped".
  std::string line = std::to_string(s.converted) + " converted";
  const auto count = [&](const char* what, const std::vector<std::string>& files) {
    if (!files.empty()) line += ", " + std::to_string(files.size()) + " " + what;
  };
  count("skipped", s.skipped);
  count("refused", s.refused);
  count("failed", s.failed);
  count("aborted", s.aborted);
  std::fprintf(stderr, "%s\n", line.c_str());
  const auto names = [](const char* what, const std::vector<std::string>& files) {
    if (files.empty()) return;
    std::string list;
    for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "%s: %s\n", what, list.c_str());
  };
  names("skipped", s.skipped);
  names("refused", s.refused);
  names("failed", s.failed);
  names("aborted", s.aborted);
}

// "-" for a FILE is standard input; for -o, standard output.
bool IsStandardStream(const std::filesystem::path& p) { return p == "-"; }

// Where the output of input goes when it is standard output: -o -, or
// standard input without -o or -d.
bool ToStandardOutput(const CliOptions& options, const std::filesystem::path& input) {
  if (IsStandardStream(options.output)) return true;
  return IsStandardStream(input) && options.output.empty() && options.output_dir.empty();
}

}  // namespace

CheckSummary RunChecks(const CliOptions& options, CliFrontend& frontend) {
  CheckSummary summary;
  for (const std::filesystem::path& input : options.files) {
    const std::string name = Display(input);
    frontend.BeginFile(name, options.files.size() > 1, 0);
    cadmere::StreamReport report;
    report.aborted = frontend.AbortRequested();
    if (!report.aborted) {
      cadmere::Options convert = EngineOptions(options);
      // The report gives the facts itself.
      convert.describe = false;
      convert.expect = options.expect;
      convert.target = options.target;
      report = IsStandardStream(input) ? cadmere::CheckStream(stdin, convert, frontend)
                                       : cadmere::Check(input, convert, frontend);
      frontend.FinishProgressLine();
    }
    // An interrupted read has nothing true to report.
    if (report.aborted) {
      frontend.Say("Aborted.");
      summary.aborted = true;
      return summary;
    }
    summary.all_passed = summary.all_passed && CheckPassed(report, options);
    const std::string text = options.json ? CheckJson(name, report, options) : CheckText(name, report, options);
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      frontend.Say(std::string("Error: Cannot write the report: ") + std::strerror(errno));
      summary.report_lost = true;
      return summary;
    }
  }
  return summary;
}

BatchSummary RunBatch(const CliOptions& options, CliFrontend& frontend, const std::atomic<bool>& abort) {
  BatchSummary summary;
  const bool several = options.files.size() > 1;
  const bool can_ask = !options.no_prompt && IsTerminal(stdin) && IsTerminal(stderr);
  // The first input that writes each output name.
  std::map<std::filesystem::path, std::string> writers;
  for (size_t i = 0; i < options.files.size(); ++i) {
    const std::filesystem::path& input = options.files[i];
    const std::string name = Display(input);
    std::error_code ec;
    const bool from_stdin = IsStandardStream(input);
    const bool to_stdout = ToStandardOutput(options, input);
    const uint64_t size = from_stdin ? 0 : std::filesystem::file_size(input, ec);
    frontend.BeginFile(name, several, ec ? 0 : size);
    if (abort.load()) {
      frontend.Say("Aborted.");
      summary.aborted.push_back(name);
      continue;
    }
    if (to_stdout && IsTerminal(stdout)) {
      frontend.Say("Error: Not writing video to a terminal; use -o FILE or a pipe");
      summary.refused.push_back(name);
      continue;
    }
    if (from_stdin && !options.output_dir.empty() && options.output.empty()) {
      frontend.Say("Error: Standard input has no name to write into " + Display(options.output_dir) +
                   " under; use -o FILE");
      summary.refused.push_back(name);
      continue;
    }
    const std::filesystem::path output = to_stdout ? std::filesystem::path("-") : OutputOf(options, input);

    const auto taken = writers.emplace(SameNameKey(output), name);
    if (!taken.second) {
      frontend.Say("Error: " + taken.first->second + " and " + name + " would both write " + Display(output) +
                   "; " + name + " is not converted (use -o or -d to tell them apart)");
      summary.refused.push_back(name);
      continue;
    }
    // Another input of the run under the output's name would be replaced
    // before it is read, or after, but lost either way. (The file's own
    // input is the engine's to refuse.)
    bool overwrites_input = false;
    for (size_t j = 0; j < options.files.size() && !overwrites_input && !to_stdout; ++j)
      overwrites_input = j != i && std::filesystem::equivalent(output, options.files[j], ec);
    if (overwrites_input) {
      frontend.Say("Error: The output " + Display(output) + " is one of the inputs; " + name +
                   " is not converted (use -o or -d to write elsewhere)");
      summary.refused.push_back(name);
      continue;
    }
    bool replace = options.overwrite == Overwrite::Always;
    if (!replace && !to_stdout && std::filesystem::exists(std::filesystem::symlink_status(output, ec))) {
      replace = options.overwrite == Overwrite::Ask && can_ask &&
                frontend.Confirm("File '" + Display(output) + "' exists. Overwrite? [y/N]");
      if (abort.load()) {
        frontend.Say("Aborted.");
        summary.aborted.push_back(name);
        continue;
      }
      // Kept as asked (-n, or a no to the question): the file is done
      // with. Kept for want of an answer: the run did not do its work.
      if (!replace && (options.overwrite == Overwrite::Never || can_ask)) {
        frontend.Say("Skipped: output file exists: " + Display(output));
        summary.skipped.push_back(name);
        continue;
      }
      if (!replace) {
        frontend.Say("Error: Output file exists: " + Display(output) + " (use -y to overwrite)");
        summary.refused.push_back(name);
        continue;
      }
    }
    cadmere::Options convert = EngineOptions(options);
    convert.output = output;
    // Without -y or a yes, the name is taken only if it is still free.
    convert.replace_output = replace;
    cadmere::Result result;
    if (from_stdin || to_stdout) {
      // Read once as it comes: standard input, or a file to standard output.
      std::FILE* in = from_stdin ? stdin : nullptr;
      if (!from_stdin) {
#ifdef _WIN32
        in = _wfopen(input.c_str(), L"rb");
#else
        in = std::fopen(input.c_str(), "rb");
#endif
        if (!in) {
          frontend.Say("Error: Cannot open input file");
          summary.failed.push_back(name);
          continue;
        }
      }
      result = cadmere::ConvertStream(in, to_stdout ? stdout : nullptr, convert, frontend,
                                      from_stdin ? "-" : Display(input.filename()), size);
      if (!from_stdin) std::fclose(in);
    } else {
      result = cadmere::Convert(input, convert, frontend);
    }
    frontend.FinishProgressLine();
    if (result.broken_pipe) {
      // The reader has gone, as it may: the end of the run, quietly.
      summary.broken_pipe = true;
      summary.failed.push_back(name);
      break;
    }
    switch (result.status) {
      case cadmere::Status::Done:
        ++summary.converted;
        break;
      case cadmere::Status::Aborted:
        frontend.Say("Aborted.");
        summary.aborted.push_back(name);
        break;
      case cadmere::Status::Refused:
        frontend.Say("Error: " + result.message);
        summary.refused.push_back(name);
        break;
      case cadmere::Status::Failed:
        frontend.Say("Error: " + result.message);
        summary.failed.push_back(name);
        break;
    }
  }
  if (several && !summary.broken_pipe) PrintSummary(summary);
  return summary;
}
