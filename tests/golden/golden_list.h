// tests/golden/outputs.md5 read back: the md5 of the output of each
// fixture stream as separate runs of the command-line program wrote it
// (scripts/update_golden.sh), or "no-output".
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "golden/md5.h"

namespace golden {

constexpr const char* kNoOutput = "no-output";  // the run made no output file

struct Entry {
  std::string digest;
  std::string path;  // relative to the source tree
};

// Empty when the list is missing; a line it cannot read goes to malformed.
inline std::vector<Entry> ReadList(std::vector<std::string>* malformed = nullptr) {
  std::vector<Entry> entries;
  std::ifstream in(std::filesystem::path(CADMERE_SOURCE_DIR) / "tests/golden/outputs.md5");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t gap = line.find("  ");
    if (gap == std::string::npos) {
      if (malformed) malformed->push_back(line);
      continue;
    }
    entries.push_back({line.substr(0, gap), line.substr(gap + 2)});
  }
  return entries;
}

// The listed digest of a path relative to the source tree; empty when it is
// not listed.
inline std::string ListedDigest(const std::string& path) {
  for (const Entry& e : ReadList())
    if (e.path == path) return e.digest;
  return "";
}

inline std::string Md5Hex(const uint8_t* data, size_t size) {
  Md5 md5;
  md5.Update(data, size);
  return md5.HexDigest();
}

inline std::string Md5Hex(const std::vector<uint8_t>& bytes) { return Md5Hex(bytes.data(), bytes.size()); }

}  // namespace golden
