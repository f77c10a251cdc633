#include "cli/batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <system_error>

#include "cadmere/stream.h"
#include "cli/check_report.h"
#include "cli/terminal.h"

namespace {

// Gives the path as UTF-8 bytes, whatever narrow encoding the platform uses for paths.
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
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for an output;
  // on an error the key is only tidied as text.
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

enum class Existing { Write, Skipped, Refused, Aborted };

// Whether output may be written where a file may have its name, and
// whether it may replace one: with -y, or a yes to the question; kept (and
// said so) with -n, a no, or where no one can be asked.
Existing WhenExisting(const CliOptions& options, CliFrontend& frontend, const std::filesystem::path& output,
                      const std::function<bool()>& aborted, bool& replace) {
  std::error_code ec;
  replace = options.overwrite == Overwrite::Always;
  if (replace || !std::filesystem::exists(std::filesystem::symlink_status(output, ec))) return Existing::Write;
  const bool can_ask = !options.no_prompt && IsTerminal(stdin) && IsTerminal(stderr);
  replace = options.overwrite == Overwrite::Ask && can_ask &&
            frontend.Confirm("File '" + Display(output) + "' exists. Overwrite? [y/N]");
  if (aborted()) return Existing::Aborted;
  if (replace) return Existing::Write;
  // Kept as asked (-n, or a no to the question): the file is done with.
  // Kept for want of an answer: the run did not do its work.
  if (options.overwrite == Overwrite::Never || can_ask) {
    frontend.Say("Skipped: output file exists: " + Display(output));
    return Existing::Skipped;
  }
  frontend.Say("Error: Output file exists: " + Display(output) + " (use -y to overwrite)");
  return Existing::Refused;
}

// Whether --timecodes-out may write, before the check.
Existing WhenTimesExisting(const CliOptions& options, CliFrontend& frontend, bool& replace) {
  std::error_code ec;
  for (const std::filesystem::path& input : options.files)
    if (!IsStandardStream(input) && std::filesystem::equivalent(options.timecodes_out, input, ec)) {
      frontend.Say("Error: The output " + Display(options.timecodes_out) +
                   " is the file checked (name another with --timecodes-out)");
      return Existing::Refused;
    }
  return WhenExisting(options, frontend, options.timecodes_out, [&] { return frontend.AbortRequested(); }, replace);
}

}  // namespace

CheckSummary RunChecks(const CliOptions& options, CliFrontend& frontend) {
  CheckSummary summary;
  // The times are written only where the file is free to take them, as
  // asked before the check, not after a long read.
  bool replace_times = false;
  const Existing times =
      options.timecodes_out.empty() ? Existing::Skipped : WhenTimesExisting(options, frontend, replace_times);
  if (times == Existing::Aborted) {
    frontend.Say("Aborted.");
    summary.aborted = true;
    return summary;
  }
  // Refused, the check is not made either: the run did not do its work.
  if (times == Existing::Refused) {
    summary.times_failed = true;
    return summary;
  }
  const bool write_times = times == Existing::Write;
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
      convert.display_times = write_times;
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
    if (write_times) {
      const cadmere::Result written = cadmere::WriteDisplayTimes(options.timecodes_out, report, replace_times);
      if (written.status != cadmere::Status::Done) {
        frontend.Say("Error: " + written.message);
        summary.times_failed = true;
      }
    }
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
    bool replace = false;
    const Existing existing =
        to_stdout ? Existing::Write : WhenExisting(options, frontend, output, [&] { return abort.load(); }, replace);
    if (existing == Existing::Aborted) {
      frontend.Say("Aborted.");
      summary.aborted.push_back(name);
      continue;
    }
    if (existing == Existing::Skipped) summary.skipped.push_back(name);
    if (existing == Existing::Refused) summary.refused.push_back(name);
    if (existing != Existing::Write) continue;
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
