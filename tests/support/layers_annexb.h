// Annex B byte streams taken apart and put together byte by byte, written
// plainly so that the tests can hold the engine's reader, writer and
// emulation prevention against them; and streams on disk for the reader.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/layers_bits.h"

namespace layers {

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The units of a byte stream, each still escaped, header byte first. A unit
// begins after a 00 00 01 and ends where the next 00 00 01 begins, less the
// zero bytes right before it (those belong to the next start code). Bytes
// before the first start code are no unit; the last unit runs to the end of
// the input less the zero bytes there (trailing_zero_8bits), its header
// byte kept, and zeros behind an emulation prevention byte kept.
inline std::vector<Bytes> SplitAnnexB(const Bytes& s) {
  std::vector<size_t> bodies;  // index after each 00 00 01
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) bodies.push_back(i + 3);
  std::vector<Bytes> units;
  for (size_t k = 0; k < bodies.size(); ++k) {
    size_t end = s.size();
    if (k + 1 < bodies.size()) {
      end = bodies[k + 1] - 3;
      while (end > bodies[k] && s[end - 1] == 0) --end;
    } else {
      size_t cut = end;
      while (cut > bodies[k] + 1 && s[cut - 1] == 0) --cut;
      const bool behind_escape = cut < end && cut >= bodies[k] + 3 && s[cut - 1] == 3 && s[cut - 2] == 0 &&
                                 s[cut - 3] == 0;
      if (!behind_escape) end = cut;
    }
    units.emplace_back(s.begin() + long(bodies[k]), s.begin() + long(end));
  }
  return units;
}

// Drops every 03 that stands behind exactly two zero bytes, zeros counted
// after the header byte and after the last 03 dropped.
inline Bytes NaiveUnescape(const Bytes& unit) {
  Bytes out;
  int zeros = 0;
  for (size_t i = 0; i < unit.size(); ++i) {
    const uint8_t b = unit[i];
    if (i > 0 && zeros == 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = i > 0 && b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Puts a 03 before every byte 00..03 that follows two zero bytes (zeros
// counted after the header byte and after the last 03 put in), and after a
// final zero byte.
inline Bytes NaiveEscape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (size_t i = 0; i < rbsp.size(); ++i) {
    const uint8_t b = rbsp[i];
    if (zeros == 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = i > 0 && b == 0 ? zeros + 1 : 0;
  }
  if (!out.empty() && out.back() == 0) out.push_back(3);
  return out;
}

// The RBSP of an unescaped unit without its header byte, up to the byte
// that holds the stop bit.
inline Bytes RbspBody(const Bytes& unescaped) {
  Bytes body(unescaped.begin() + (unescaped.empty() ? 0 : 1), unescaped.end());
  while (!body.empty() && body.back() == 0) body.pop_back();
  return body;
}

// An anonymous file, removed when closed.
class TempFile {
 public:
  TempFile() : file_(std::tmpfile()) {
    if (!file_) throw std::runtime_error("no temporary file");
  }
  // Holding data, positioned at its start.
  explicit TempFile(const Bytes& data) : TempFile() {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size())
      throw std::runtime_error("temporary file not written");
    std::rewind(file_);
  }
  ~TempFile() { std::fclose(file_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::FILE* get() const { return file_; }
  // Everything in the file.
  Bytes Contents() const {
    std::fflush(file_);
    std::rewind(file_);
    Bytes out;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, file_)) > 0) out.insert(out.end(), buf, buf + got);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace layers
