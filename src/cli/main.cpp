// cadmere: 3:2 pulldown flags for 23.976 fps H.264 elementary streams.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cadmere/cadmere.h"
#include "cli/cli_frontend.h"
#include "cli/wide_args.h"

namespace {

// Abort is what the front end polls during a conversion; Interrupted tells main to skip the files
// left and which status to return.
std::atomic<bool> Abort{false};
volatile std::sig_atomic_t Interrupted = 0;

extern "C" void OnInterrupt(int) {
  // A second Ctrl-C leaves at once; _Exit runs no destructors or atexit handlers and may be called
  // from a signal handler.
  if (Interrupted) std::_Exit(130);
  Interrupted = 1;
  Abort.store(true, std::memory_order_relaxed);
  // Some systems reset a handler to the default once it fires. Without this, a second Ctrl-C there
  // would not come through OnInterrupt.
  std::signal(SIGINT, OnInterrupt);
}

const char kUsage[] =
    "Usage: cadmere [options] FILE...\n"
    "\n"
    "Flags a 23.976 fps H.264 (AVC) Annex B elementary stream for 3:2 pulldown,\n"
    "so that players show it at 29.97 fps. Each FILE is converted in turn into a\n"
    "new file beside it, named like FILE with its last extension replaced by\n"
    "\".pulldown.264\". No coded picture is changed, and FILE is never modified.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "      --no-prompt  report warnings without asking (each text once)\n"
    "  -q, --quiet      no status lines or progress; warnings and errors still shown\n"
    "\n"
    "Exit status: 0 when every file was converted, 1 when a conversion was\n"
    "stopped by an error, 2 for a usage error, 130 after Ctrl-C.\n";

int UsageError(const char* what, const char* arg) {
  // what and arg are joined as they are, so what has to end with its own space.
  std::fprintf(stderr, "cadmere: %s%s\nTry 'cadmere --help' for more information.\n", what, arg);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs parallel to argv: options are matched on argv[i], while a file is taken from args[i].
  const std::vector<std::filesystem::path> args = ArgumentPaths(argc, argv);
  std::vector<std::filesystem::path> files;
  CliOptions options;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A lone -, an empty argument and everything after -- count as files.
    if (options_done || a[0] != '-' || std::strcmp(a, "-") == 0) {
      files.push_back(args[size_t(i)]);
    } else if (std::strcmp(a, "--") == 0) {
      options_done = true;
    } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(a, "--version") == 0) {
      std::printf("%s\n", cadmere::VersionString());
      return 0;
    } else if (std::strcmp(a, "--no-prompt") == 0) {
      options.no_prompt = true;
    } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
      options.quiet = true;
    } else {
      return UsageError("unknown option ", a);
    }
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::signal(SIGINT, OnInterrupt);
  CliFrontend frontend(options, Abort);
  bool failed = false;
  for (const std::filesystem::path& file : files) {
    // Tested before each file, so an interrupted conversion is not followed by the next.
    if (Interrupted) break;
    if (files.size() > 1 && !options.quiet) std::fprintf(stderr, "%s\n", file.string().c_str());
    const cadmere::Result result = cadmere::Convert(file, cadmere::Options(), frontend);
    frontend.ShowResult(result);
    // One bad file does not stop the run; it is remembered for the exit status.
    if (result.status == cadmere::Status::Refused || result.status == cadmere::Status::Failed) failed = true;
  }
  // Comes first, so 130 wins over an earlier failure.
  if (Interrupted) return 130;
  return failed ? 1 : 0;
}
