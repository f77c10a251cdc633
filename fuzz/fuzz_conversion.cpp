// The whole run through the public entry point alone: the input is written
// to a file in /dev/shm and converted, undone or checked under options its
// last byte chooses (every --pulldown, --undo, --check, --fps, presentation
// times of film and video mixed). Checks that
// the input is never modified, that the run ends with a result that says
// how, that nothing but a finished output is left beside the input, and
// that the output is a well-formed Annex B stream.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cadmere/cadmere.h>

#include "fuzz_frontend.h"

namespace {

// This process's folder, removed at exit (a plain array: it outlives every
// destructor that runs at exit).
char DirPath[128];

// The names in the folder but the input.
std::vector<std::string> OtherEntries() {
  std::vector<std::string> names;
  if (DIR* d = opendir(DirPath)) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != "in.264") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

void RemoveDir() {
  const std::string base = DirPath;
  std::remove((base + "/in.264").c_str());
  for (const std::string& name : OtherEntries()) std::remove((base + "/" + name).c_str());
  rmdir(DirPath);
}

std::string Dir() {
  if (!DirPath[0]) {
    const char* root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(DirPath, sizeof DirPath, "%s/cadmere-fuzz-%d", root, int(getpid()));
    if (mkdir(DirPath, 0700) != 0 && errno != EEXIST) std::abort();
    std::atexit(RemoveDir);
  }
  return DirPath;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "conversion: %s\n", what);
  std::abort();
}

std::vector<uint8_t> ReadAll(const std::string& name) {
  std::vector<uint8_t> out;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// The output is units behind 00 00 00 01, each escaped: no 00 00 00, 00 00 01
// or 00 00 02 inside a unit and no zero byte at its end. Units whose header
// byte is 0 are passed over (their first three bytes are copied untested).
void CheckOutput(const std::vector<uint8_t>& out) {
  const size_t n = out.size();
  if (n == 0) return;
  auto start_code_at = [&](size_t i) {
    return i + 4 <= n && out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0 && out[i + 3] == 1;
  };
  if (!start_code_at(0)) Fail("output does not begin with a start code");
  size_t unit = 4;
  while (unit <= n) {
    size_t end = unit;
    while (end < n && !start_code_at(end)) ++end;
    if (end > unit && out[unit] != 0) {
      for (size_t i = unit; i + 2 < end; ++i)
        if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] <= 2) {
          std::fprintf(stderr, "output unit at %zu holds 00 00 %02x at %zu\n", unit, out[i + 2], i);
          std::abort();
        }
      if (out[end - 1] == 0) {
        std::fprintf(stderr, "output unit at %zu ends in 00\n", unit);
        std::abort();
      }
    }
    if (end >= n) break;
    unit = end + 4;
  }
}

// What the front ends can ask for, from the input's last byte: bits 0-2
// the cadence, bits 3-5 the declared rate, bits 6-7 convert (0, 1), undo
// (2) or check (3).
struct Call {
  cadmere::Options options;
  bool check = false;
};

Call CallFor(const uint8_t* data, size_t size) {
  static const char* const kCadences[] = {"32", "22", "64", "double", "triple", "euro", "32", "32"};
  static const double kRates[] = {0, 24000.0 / 1001, 25, 30000.0 / 1001, 24, 20000.0 / 1001, 23.976, 1e-3};
  const uint8_t b = size ? data[size - 1] : 0;
  Call call;
  call.options.pulldown = kCadences[b & 7];
  call.options.fps = kRates[(b >> 3) & 7];
  call.options.undo = (b >> 6) == 2;
  call.check = (b >> 6) == 3;
  // A check also judges: the cadence expected (film where the cadence bits
  // say 6 or 7) and the Blu-ray rules.
  if (call.check) {
    call.options.expect = (b & 7) >= 6 ? "film" : kCadences[b & 7];
    call.options.target = "bluray";
  }
  return call;
}

void CheckReport(const cadmere::StreamReport& r) {
  if (r.convert.empty() || r.undo.empty()) Fail("a report without a verdict");
  if (r.cadence_breaks.size() != r.cadence_break_seconds.size()) Fail("breaks without their times");
  int64_t last = -1;
  for (int64_t k : r.cadence_breaks) {
    if (k <= last || k >= r.pictures) Fail("a break outside the pictures, or out of order");
    last = k;
  }
  if (!r.pic_struct_present && (r.cadence != "none" || !r.cadence_breaks.empty())) Fail("a cadence without flags");
  if (r.verdict != (r.reasons.empty() ? "ok" : r.reasons.front())) Fail("a verdict that is not its first reason");
  if (r.hrd_check.empty()) Fail("a report without a buffer verdict");
  if (!r.aborted && r.error.empty() && r.kind == "h264" && r.summary.empty() && r.pictures > 0)
    Fail("a stream's report without its summary");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = Dir() + "/in.264";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  Call call = CallFor(data, size);
  // Cadence bits 7, converting: a time for every picture the stream has
  // (a check counts them), each picture lasting 2 or 3 fields of 59.94,
  // or 2.5 (film), as the input's bytes choose.
  if (!call.check && !call.options.undo && size && (data[size - 1] & 7) == 7) {
    cadmere::Options plain;
    cadmere::Frontend quiet;
    const cadmere::StreamReport r = cadmere::Check(in, plain, quiet);
    double at = 0;
    for (int64_t k = 0; k < r.pictures_kept && k < 100000; ++k) {
      call.options.presentation_times.push_back(int64_t(at + 0.5));
      static const double kFields[4] = {2, 3, 2.5, 2.5};
      at += kFields[data[size_t(k) % size] & 3] * 1001.0 / 60;
    }
  }
  const std::string out = cadmere::DefaultOutputPath(in, call.options).string();
  FuzzFrontend frontend;
  if (call.check) {
    CheckReport(cadmere::Check(in, call.options, frontend));
    if (!OtherEntries().empty()) Fail("a check left a file");
  } else {
    const cadmere::Result result = cadmere::Convert(in, call.options, frontend);
    if (result.output != out) Fail("the result names another output than the default one");
    switch (result.status) {
      case cadmere::Status::Done:
        if (!result.message.empty()) Fail("a finished run with a message");
        if (frontend.statuses() != 3 || frontend.last_status() != "Done!") Fail("a finished run did not say Done!");
        break;
      case cadmere::Status::Refused:
      case cadmere::Status::Failed:
        if (result.message.empty()) Fail("a stopped run without a message");
        if (result.caption != "Error" && result.caption != "Warning") Fail("a stopped run's caption");
        break;
      case cadmere::Status::Aborted:
        Fail("a run that nobody aborted ended aborted");
    }
    // A finished run leaves its output, a stopped one nothing.
    const std::vector<std::string> left = OtherEntries();
    const bool done = result.status == cadmere::Status::Done;
    if (left.size() != (done ? 1u : 0u) || (done && Dir() + "/" + left[0] != out))
      Fail("a run left another file than its finished output");
    CheckOutput(ReadAll(out));
    std::remove(out.c_str());
  }

  const std::vector<uint8_t> after = ReadAll(in);
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) Fail("input modified by the run");
  return 0;
}
