// File-system faults that need an unprivileged user (root reads and writes
// whatever the permission bits say): the run goes on in a child process
// that has dropped to nobody, through the recording front end, whose hooks
// change the input between the passes.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "hostile/hostile_run.h"
#include "hostile/hostile_streams.h"

namespace hostile {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs body in a child process as nobody (when started as root) and returns
// its verdict: the child's exit status 0 means body held. Text the child
// writes to stderr explains a failure.
int AsNobody(const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0)) _exit(3);
    if (geteuid() == 0) _exit(4);  // still privileged
    const bool ok = body();
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder and input file that the child may use, owned by nobody.
struct NobodyFolder {
  NobodyFolder() : input(dir.File("clip.264")) {
    WriteFile(input, Stream(TinyUnits(8)));
    if (geteuid() == 0) {
      EXPECT_EQ(chown(dir.path.c_str(), kNobody, kNogroup), 0);
      EXPECT_EQ(chown(input.c_str(), kNobody, kNogroup), 0);
    }
  }
  TempDir dir;
  std::string input;
};

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  return ok;
}

TEST(FsFaults, InputMadeUnreadableBetweenThePasses) {
  NobodyFolder f;
  const Bytes before = ReadFile(f.input);
  const std::string input = f.input;
  const int verdict = AsNobody([input] {
    ResetForTest();
    // Pass 1 reads through the handle it opened; pass 2 must open again.
    Frontend.on_progress = [input](int) {
      if (Frontend.progress.size() == 1) chmod(input.c_str(), 0);
    };
    Files.InputFileName = input;
    ConversionThread();
    return Check(Frontend.errors.size() == 1 && Frontend.errors[0].first == "Cannot open input file" &&
                     Frontend.errors[0].second == "Error",
                 "the box") &&
           Check(Frontend.statuses == std::vector<std::string>{"Pass 1: analyzing..."}, "the status") &&
           Check(access(MakeOutputFileName(input, false).c_str(), F_OK) != 0, "no output file");
  });
  EXPECT_EQ(verdict, 0);
  chmod(f.input.c_str(), 0644);
  EXPECT_EQ(ReadFile(f.input), before);
}

TEST(FsFaults, OutputFolderNotWritable) {
  NobodyFolder f;
  chmod(f.dir.path.c_str(), 0555);
  const Bytes before = ReadFile(f.input);
  const std::string input = f.input;
  const int verdict = AsNobody([input] {
    ResetForTest();
    Files.InputFileName = input;
    ConversionThread();
    return Check(Frontend.errors.size() == 1 && Frontend.errors[0].first == "Cannot open output file",
                 "the box") &&
           Check(Frontend.statuses == std::vector<std::string>{"Pass 1: analyzing..."}, "the status") &&
           Check(access(MakeOutputFileName(input, false).c_str(), F_OK) != 0, "no output file");
  });
  EXPECT_EQ(verdict, 0);
  chmod(f.dir.path.c_str(), 0755);
  EXPECT_EQ(ReadFile(f.input), before);
}

}  // namespace
}  // namespace hostile
