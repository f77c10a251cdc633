/*
 * Both unit writers start with an empty staging area, queue the start code and payload through
 * Put, and end with Drain, which passes everything to WriteBytes. A failed write throws from there
 * through the whole chain.
 */
#include "annexb/writer.h"

#include <cerrno>
#include <cstring>

#include "annexb/emulation.h"

namespace cadmere::detail {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr size_t kStagingSize = 64 * 1024;
constexpr size_t kDirectRun = 4096;  // runs from this length on are not staged

}  // namespace

NaluWriter::NaluWriter() : staging_(kStagingSize) {}

void NaluWriter::WriteBytes(const uint8_t* data, size_t len) {
  if (!len) return;
  if (sink_ ? !sink_->Write(data, len) : std::fwrite(data, 1, len, file_) != len) throw WriteFailure{errno};
}

void NaluWriter::Drain() {
  const size_t n = staged_;
  // Reset before the write, so a throw leaves nothing staged.
  staged_ = 0;
  WriteBytes(staging_.data(), n);
}

void NaluWriter::Put(const uint8_t* data, size_t len) {
  if (len >= kDirectRun) {
    // Staged bytes precede this run in the unit, so they must go out first.
    Drain();
    WriteBytes(data, len);
    return;
  }
  // With 65000 staged, 536 bytes are free, so a run of 600 drains first; any run below kDirectRun
  // then fits.
  if (kStagingSize - staged_ < len) Drain();
  std::memcpy(staging_.data() + staged_, data, len);
  staged_ += len;
}

void NaluWriter::PutByte(uint8_t b) {
  if (staged_ == kStagingSize) Drain();
  staging_[staged_++] = b;
}

void NaluWriter::WriteEscapedUnit(const uint8_t* data, size_t len) {
  staged_ = 0;
  Put(kStartCode, 4);
  Put(data, len);
  Drain();
}

// The same bytes as EscapeInto, handed to the file piece by piece.
void NaluWriter::WriteUnit(const uint8_t* data, size_t len) {
  staged_ = 0;
  Put(kStartCode, 4);
  ForEachEscapedPiece(
      data, int(len), [this](const uint8_t* d, size_t n) { Put(d, n); }, [this] { PutByte(0x03); });
  Drain();
}

}  // namespace cadmere::detail
