// The whole run through the public entry point alone: the input is written
// to a file in /dev/shm and converted by cadmere::Convert. Checks that the
// input is never modified, that the run ends with a result that says how,
// and that the output is a well-formed Annex B stream.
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

void RemoveDir() {
  const std::string base = DirPath;
  std::remove((base + "/in.264").c_str());
  std::remove((base + "/in.pulldown.264").c_str());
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = Dir() + "/in.264";
  const std::string out = Dir() + "/in.pulldown.264";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  FuzzFrontend frontend;
  const cadmere::Result result = cadmere::Convert(in, cadmere::Options(), frontend);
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

  const std::vector<uint8_t> after = ReadAll(in);
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) Fail("input modified by the run");
  // A stopped run may leave part of an output: it too holds whole units.
  CheckOutput(ReadAll(out));
  std::remove(out.c_str());
  return 0;
}
