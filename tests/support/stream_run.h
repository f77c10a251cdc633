// Helpers for running parsers over units held in exactly sized heap buffers
// (so that AddressSanitizer sees any access past them), and for whole
// conversion runs over streams written to temporary files.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annexb/reader.h"
#include "engine/conversion.h"
#include "support/bit_writer.h"
#include "support/test_frontend.h"

// Exactly size bytes on the heap, nothing around them.
struct GuardedBuffer {
  explicit GuardedBuffer(const std::vector<uint8_t>& bytes, size_t spare = 0)
      : size(bytes.size() + spare), data(new uint8_t[bytes.size() + spare]) {
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    if (spare) std::memset(data.get() + bytes.size(), 0, spare);
  }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data.get(), data.get() + size); }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// A unit as the dispatch hands it to the parameter-set handlers: header byte
// first, no emulation prevention, plus the one byte the reads may look at
// behind the unit (the system's buffers always have it).
struct UnitBuffer {
  explicit UnitBuffer(const std::vector<uint8_t>& unit) : buffer(unit, 1) {
    nalu.start_code_len = 0;
    nalu.len = int(unit.size());
    nalu.buf = buffer.data.get();
    nalu.nal_unit_type = unit[0] & 0x1f;
    nalu.nal_ref_idc = (unit[0] >> 5) & 3;
    nalu.forbidden_zero_bit = unit[0] >> 7;
  }
  std::vector<uint8_t> Unit() const {
    return std::vector<uint8_t>(buffer.data.get(), buffer.data.get() + nalu.len);
  }
  GuardedBuffer buffer;
  NALU nalu;
};

// A unit as the reader hands it to ProcessNALU: 00 00 01 and the escaped
// unit, plus one spare byte.
struct ReadUnit {
  explicit ReadUnit(const std::vector<uint8_t>& unit) : buffer(Framed(unit), 1) {
    nalu.start_code_len = 3;
    nalu.len = int(buffer.size - 1);
    nalu.buf = buffer.data.get();
    nalu.nal_unit_type = unit[0] & 0x1f;
    nalu.nal_ref_idc = (unit[0] >> 5) & 3;
    nalu.forbidden_zero_bit = unit[0] >> 7;
  }
  static std::vector<uint8_t> Framed(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> framed = {0, 0, 1};
    const std::vector<uint8_t> escaped = Escape(unit);
    framed.insert(framed.end(), escaped.begin(), escaped.end());
    return framed;
  }
  GuardedBuffer buffer;
  NALU nalu;
};

// Hands one unit to ProcessNALU as pass 1 or 2 would; returns its result.
inline int Dispatch(const std::vector<uint8_t>& unit) {
  ReadUnit u(unit);
  return ProcessNALU(u.nalu);
}

inline std::string TempPath(const std::string& stem) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + stem + "_" +
                     std::to_string(::getpid());
  for (char& c : name)
    if (c == '/') c = '_';
  return (std::filesystem::temp_directory_path() / (name + ".264")).string();
}

struct RunResult {
  std::vector<uint8_t> output;
  bool output_exists = false;
};

// One whole run (both passes) over the stream through the recording front
// end; the input and output files are removed afterwards.
inline RunResult RunConversion(const std::vector<uint8_t>& stream, const std::string& stem = "in") {
  const std::string in = TempPath(stem);
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  Files.InputFileName = in;
  ConversionThread();
  RunResult r;
  const std::string out = MakeOutputFileName(in, false);
  std::ifstream f(out, std::ios::binary);
  r.output_exists = bool(f);
  if (f) r.output.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  f.close();
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return r;
}
