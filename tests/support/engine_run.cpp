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
  if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = name;
}

TempDir::~TempDir() {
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
  return std::fclose(f) == 0 && written;
}

fs::path Fixture(const std::string& name) { return fs::path(CADMERE_FIXTURES) / name; }

Run ConvertTo(const fs::path& input, const fs::path& output, cadmere::Frontend& frontend) {
  cadmere::Options options;
  options.output = output;
  Run run;
  run.result = cadmere::Convert(input, options, frontend);
  if (run.done()) run.output = ReadFile(output);
  return run;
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
  TempDir dir;
  return ConvertTo(Fixture(name), dir.File("out.264"), frontend);
}

}  // namespace engine_test
