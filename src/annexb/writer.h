// Writes NAL units to the output file behind four-byte start codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace cadmere::detail {

// Thrown when a write fails (usually a full disk), with the system's error
// number.
struct WriteFailure {
  int error = 0;
};

// Where written bytes go when not to a file; false ends the writing with
// WriteFailure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t len) = 0;
};

class NaluWriter {
 public:
  NaluWriter();
  void Start(std::FILE* file) {
    file_ = file;
    sink_ = nullptr;
  }
  void Start(ByteSink* sink) {
    sink_ = sink;
    file_ = nullptr;
  }
  // Escapes data[0..len) (an RBSP, header byte first) and writes
  // 00 00 00 01 and the escaped bytes.
  void WriteUnit(const uint8_t* data, size_t len);
  // Writes 00 00 00 01 and a unit escaped already.
  void WriteEscapedUnit(const uint8_t* data, size_t len);
  // Writes bytes as they are.
  void WriteBytes(const uint8_t* data, size_t len);

 private:
  void Drain();
  void Put(const uint8_t* data, size_t len);
  void PutByte(uint8_t b);

  std::FILE* file_ = nullptr;
  ByteSink* sink_ = nullptr;
  // Short pieces of an escaped unit (the start code, the inserted 0x03
  // bytes and the runs between close insertions) are gathered here; long
  // runs go to the file straight from the unit, so a unit that needs no
  // escaping is never copied. The area is emptied before every return, so
  // the file sees the unit's bytes in order whatever else writes to it.
  std::vector<uint8_t> staging_;
  size_t staged_ = 0;
};

}  // namespace cadmere::detail
