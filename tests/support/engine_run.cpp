/*
 * Runs cadmere::Convert on real files and gathers what it leaves on disk. The byte-stream and
 * fixture helpers all end in ConvertWith, which converts first and then inspects the output path
 * and its folder. Helpers that make their own TempDir lose it on return, so the Run carries the
 * output as bytes, not as a path.
 */
#include "support/engine_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace engine_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string name = (fs::temp_directory_path() / "cadmere-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so path_ can be taken from name only afterwards.
  if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = name;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of thrown from a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Bytes ReadFile(const fs::path& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t block[1 << 16];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
  std::fclose(f);
  return out;
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; a failed final flush
  // also gives false.
  return std::fclose(f) == 0 && written;
}

fs::path Fixture(const std::string& name) { return fs::path(CADMERE_FIXTURES) / name; }

Run ConvertWith(const fs::path& input, const fs::path& output, cadmere::Options options, cadmere::Frontend& frontend) {
  options.output = output;
  Run run;
  run.result = cadmere::Convert(input, options, frontend);
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link under the output's name counts
  // as left.
  if (run.done())
    run.output = ReadFile(output);
  else
    run.output_left = fs::exists(fs::symlink_status(output, ec));
  // Compared as a prefix: for out.264, both ".out.264.part" and ".out.264.part7" match.
  const std::string temporary = "." + output.filename().string() + ".part";
  for (const fs::directory_entry& e : fs::directory_iterator(output.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.compare(0, temporary.size(), temporary) == 0) run.temporaries.push_back(name);
  }
  return run;
}

Run ConvertTo(const fs::path& input, const fs::path& output, cadmere::Frontend& frontend) {
  return ConvertWith(input, output, cadmere::Options(), frontend);
}

Run ConvertBytesIn(const TempDir& dir, const Bytes& stream, cadmere::Frontend& frontend) {
  const fs::path input = dir.File("in.264");
  if (!WriteFile(input, stream)) throw std::runtime_error("cannot write " + input.string());
  return ConvertTo(input, dir.File("in.pulldown.264"), frontend);
}

Run ConvertBytes(const Bytes& stream, cadmere::Frontend& frontend) {
  TempDir dir;
  return ConvertBytesIn(dir, stream, frontend);
}

Run ConvertFixture(const std::string& name, cadmere::Frontend& frontend) {
  return ConvertFixtureWith(name, cadmere::Options(), frontend);
}

Run ConvertFixtureWith(const std::string& name, const cadmere::Options& options, cadmere::Frontend& frontend) {
  TempDir dir;
  return ConvertWith(Fixture(name), dir.File("out.264"), options, frontend);
}

}  // namespace engine_test
