// Whole runs over hostile inputs: the input is written to a temporary file
// (or streamed there for large ones), converted through the recording front
// end, and checked to be unchanged afterwards.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/conversion.h"
#include "support/test_frontend.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;

// FNV-1a over a whole file, and its size; read in blocks.
struct FileDigest {
  uint64_t size = 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  bool exists = false;
  bool operator==(const FileDigest& o) const { return size == o.size && hash == o.hash && exists == o.exists; }
};

inline FileDigest Digest(const std::string& path) {
  FileDigest d;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return d;
  d.exists = true;
  std::vector<uint8_t> buf(1 << 20);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    d.size += n;
    for (size_t i = 0; i < n; ++i) d.hash = (d.hash ^ buf[i]) * 0x100000001b3ull;
  }
  std::fclose(f);
  return d;
}

inline Bytes ReadFile(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::vector<uint8_t> buf(1 << 20);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.insert(out.end(), buf.data(), buf.data() + n);
  std::fclose(f);
  return out;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  ASSERT_EQ(std::fclose(f), 0);
}

// A fresh folder for one test, removed with everything in it.
struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cadmere-hostile-XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

struct Outcome {
  bool done = false;                                        // the status ended "Done!"
  std::vector<std::pair<std::string, std::string>> errors;  // text, caption
  std::vector<std::string> warnings;                        // without the question
  bool input_unchanged = false;
  bool output_exists = false;
  std::string output_path;
};

// Converts the file at input (already written) as a fresh process would.
inline Outcome ConvertFile(const std::string& input) {
  ResetForTest();
  Frontend.default_answer = kAnswerYes;
  const FileDigest before = Digest(input);
  Files.InputFileName = input;
  ConversionThread();
  Outcome o;
  o.done = !Frontend.statuses.empty() && Frontend.statuses.back() == "Done!";
  o.errors = Frontend.errors;
  o.warnings = WarningMessages();
  o.input_unchanged = Digest(input) == before;
  o.output_path = MakeOutputFileName(input, false);
  o.output_exists = std::filesystem::exists(o.output_path);
  return o;
}

// The stream written to a temporary file, converted, its output read back.
struct BytesOutcome {
  Outcome run;
  Bytes output;
};

inline BytesOutcome ConvertBytes(const Bytes& stream) {
  TempDir dir;
  const std::string in = dir.File("in.264");
  WriteFile(in, stream);
  BytesOutcome r;
  r.run = ConvertFile(in);
  r.output = ReadFile(r.run.output_path);
  return r;
}

inline bool HasWarning(const Outcome& o, const std::string& text) {
  for (const std::string& w : o.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

// The pic_struct values of the synthesized 9-byte picture-timing units in
// the output, in order.
inline std::vector<int> SynthesizedPicStructs(const Bytes& out) {
  std::vector<int> v;
  for (size_t i = 0; i + 9 <= out.size(); ++i)
    if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0 && out[i + 3] == 1 && out[i + 4] == 6 &&
        out[i + 5] == 1 && out[i + 6] == 1 && out[i + 8] == 0x80 &&
        (i + 9 == out.size() || (i + 13 <= out.size() && out[i + 9] == 0 && out[i + 10] == 0 &&
                                 out[i + 11] == 0 && out[i + 12] == 1))) {
      v.push_back(out[i + 7] >> 4);
      i += 8;
    }
  return v;
}

}  // namespace hostile
