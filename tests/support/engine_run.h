// Conversions for tests, through the public entry point only: files in a
// fresh temporary folder, Convert with a test's front end, the output read
// back when the run is Done, and what any run leaves behind.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"

namespace engine_test {

using Bytes = std::vector<uint8_t>;

// A folder of its own for one test (unique across processes), removed with
// everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
Bytes ReadFile(const std::filesystem::path& path);
// false when the file could not be written whole.
bool WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// tests/fixtures/name.
std::filesystem::path Fixture(const std::string& name);

struct Run {
  cadmere::Result result;
  Bytes output;  // the output file, for a run that is Done
  bool output_left = false;  // a run that is not Done left a file under the output's name
  // Names in the output's folder that begin like its temporary file.
  std::vector<std::string> temporaries;
  bool done() const { return result.status == cadmere::Status::Done; }
};

// Converts input into output (Options::output).
Run ConvertTo(const std::filesystem::path& input, const std::filesystem::path& output, cadmere::Frontend& frontend);
// The same with options of the caller's, their output set to output.
Run ConvertWith(const std::filesystem::path& input, const std::filesystem::path& output, cadmere::Options options,
                cadmere::Frontend& frontend);
// The stream written to a file of its own, converted beside it.
Run ConvertBytes(const Bytes& stream, cadmere::Frontend& frontend);
// The same in a folder the caller keeps (for tests that convert many).
Run ConvertBytesIn(const TempDir& dir, const Bytes& stream, cadmere::Frontend& frontend);
// A fixture converted into a temporary folder.
Run ConvertFixture(const std::string& name, cadmere::Frontend& frontend);
Run ConvertFixtureWith(const std::string& name, const cadmere::Options& options, cadmere::Frontend& frontend);

}  // namespace engine_test
