// The bytes of every conversion output stay as they are: each fixture
// stream in tests/fixtures and samples is converted through Convert and the
// md5 of the output compared with tests/golden/outputs.md5, which
// scripts/update_golden.sh writes with md5sum over the command-line
// program's outputs. A change meant to alter outputs regenerates the list
// (and shows the changed lines in the diff); any other change must leave
// it as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"
#include "golden/golden_list.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"

namespace fs = std::filesystem;

namespace {

using golden::kNoOutput;
constexpr const char* kRegenerate = "if the change is meant, run scripts/update_golden.sh";

std::vector<golden::Entry> ReadGoldenList() {
  std::vector<std::string> malformed;
  std::vector<golden::Entry> entries = golden::ReadList(&malformed);
  for (const std::string& line : malformed) ADD_FAILURE() << "malformed line in outputs.md5: " << line;
  return entries;
}

// The stream files that the list has to cover, as scripts/update_golden.sh
// finds them.
std::set<std::string> FixtureStreams() {
  std::set<std::string> found;
  const fs::path root(CADMERE_SOURCE_DIR);
  for (const char* dir : {"tests/fixtures", "samples"}) {
    if (!fs::is_directory(root / dir)) continue;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / dir)) {
      const std::string name = e.path().filename().string();
      const bool stream = name.ends_with(".264") || name.ends_with(".h264");
      if (e.is_regular_file() && stream && !name.ends_with(".pulldown.264"))
        found.insert(fs::relative(e.path(), root).generic_string());
    }
  }
  return found;
}

std::string Md5Of(const std::string& text) {
  return golden::Md5Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The digest of what one conversion of source writes, as the script takes
// it: the output file whatever the run's end, or kNoOutput.
std::string ConvertedDigest(const fs::path& source) {
  engine_test::TempDir dir;
  const fs::path output = dir.File("out.264");
  cadmere::Options options;
  options.output = output;
  RecordingFrontend frontend;
  cadmere::Convert(source, options, frontend);
  if (!fs::exists(output)) return kNoOutput;
  return golden::Md5Hex(engine_test::ReadFile(output));
}

// The digest itself, on strings whose md5 is well known, so that a fault in
// it cannot hide a changed output.
TEST(GoldenOutputs, DigestMatchesMd5sum) {
  EXPECT_EQ(Md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Of("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Of("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_EQ(Md5Of(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(GoldenOutputs, EveryFixtureStreamConvertsToTheListedBytes) {
  const std::vector<golden::Entry> entries = ReadGoldenList();
  ASSERT_FALSE(entries.empty()) << "tests/golden/outputs.md5 is missing or empty; run scripts/update_golden.sh";
  for (const golden::Entry& e : entries) {
    SCOPED_TRACE(e.path);
    const fs::path source = fs::path(CADMERE_SOURCE_DIR) / e.path;
    if (!fs::is_regular_file(source)) {
      ADD_FAILURE() << e.path << " is listed in tests/golden/outputs.md5 but gone; " << kRegenerate;
      continue;
    }
    EXPECT_EQ(ConvertedDigest(source), e.digest) << "the output of " << e.path << " changed; " << kRegenerate;
  }
}

TEST(GoldenOutputs, EveryFixtureStreamIsListed) {
  std::set<std::string> listed;
  for (const golden::Entry& e : ReadGoldenList()) listed.insert(e.path);
  for (const std::string& stream : FixtureStreams())
    EXPECT_TRUE(listed.count(stream)) << stream << " has no golden output; run scripts/update_golden.sh";
}

}  // namespace
