#include "annexb/reader.h"

#include <algorithm>
#include <cstring>

#include "engine/frontend.h"

AnnexbReader Reader;

namespace {

// Reads the next block; 0 when the input has ended. A failed read is not the
// end of the input: it stops the run.
uint32_t ReadBlock() {
  size_t got = std::fread(Reader.InputBuffer.data(), 1, kInputBlockSize, Reader.file);
  if (got < kInputBlockSize && std::ferror(Reader.file))
    StopWithError("Cannot read input file", "Error");
  Reader.InputCount = static_cast<uint32_t>(got);
  Reader.InputPos = 0;
  return Reader.InputCount;
}

// Makes bytes available at InputPos; false when the input has ended. A block
// shorter than kInputBlockSize is the last one.
bool MoreInput() {
  if (Reader.InputPos < Reader.InputCount) return true;
  if (Reader.InputPos < kInputBlockSize) return false;
  return ReadBlock() != 0;
}

void Append(uint32_t& n, const uint8_t* src, uint32_t count) {
  if (Reader.NalBuffer.size() < size_t(n) + count)
    Reader.NalBuffer.resize(std::max(Reader.NalBuffer.size() * 2, size_t(n) + count));
  std::memcpy(Reader.NalBuffer.data() + n, src, count);
  n += count;
}

// Searches the first 00 00 01 of the stream. 1: found and consumed; 0: the
// input ended; -1: not within kStartCodeSearchLimit bytes.
int SeekStartCode() {
  uint32_t window = 0;  // bytes read in this search
  uint8_t prev2 = 0xFF, prev1 = 0xFF;
  for (;;) {
    if (!MoreInput()) return 0;
    Reader.StreamEnded = 0;
    const uint8_t* base = Reader.InputBuffer.data() + Reader.InputPos;
    uint32_t avail = std::min(Reader.InputCount - Reader.InputPos, kStartCodeSearchLimit - window);
    uint32_t i = 0;
    while (i < avail) {
      const void* p = std::memchr(base + i, 1, avail - i);
      if (!p) break;
      uint32_t k = static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base);
      uint8_t b1 = k >= 1 ? base[k - 1] : prev1;
      uint8_t b2 = k >= 2 ? base[k - 2] : (k == 1 ? prev1 : prev2);
      if (b1 == 0 && b2 == 0 && window + k + 1 >= 3) {
        Reader.InputPos += k + 1;
        return 1;
      }
      i = k + 1;
    }
    if (avail >= 2) {
      prev2 = base[avail - 2];
      prev1 = base[avail - 1];
    } else if (avail == 1) {
      prev2 = prev1;
      prev1 = base[0];
    }
    window += avail;
    Reader.InputPos += avail;
    if (window >= kStartCodeSearchLimit) {
      ReportWarning("GetAnnexbNALU can't read start code");
      return -1;
    }
  }
}

}  // namespace

void FillInputBuffer() {
  ReadBlock();
  Reader.SeekFirstStartCode = 1;
}

int ReadInputByte(uint8_t& byte) {
  if (!MoreInput()) return -1;
  byte = Reader.InputBuffer[Reader.InputPos++];
  return 0;
}

int GetAnnexbNALU(NALU& nalu) {
  if (Reader.SeekFirstStartCode) {
    int found = SeekStartCode();
    if (found <= 0) return found;
  } else if (Reader.StreamEnded) {
    return 0;
  }
  Reader.SeekFirstStartCode = 0;
  uint8_t* nal = Reader.NalBuffer.data();
  nal[0] = 0;
  nal[1] = 0;
  nal[2] = 1;
  nal[3] = 0;  // header of an empty last unit (start code at the very end)
  uint32_t n = 3;
  int len = -1;
  // Gather bytes up to and including the 01 of the next 00 00 01. A pattern
  // can only start at index 3 or later, since index 2 holds 01.
  while (len < 0) {
    if (!MoreInput()) {
      len = static_cast<int>(n);
      Reader.StreamEnded = 1;
      break;
    }
    const uint8_t* base = Reader.InputBuffer.data() + Reader.InputPos;
    uint32_t avail = Reader.InputCount - Reader.InputPos;
    uint32_t i = 0, take = avail;
    bool found = false;
    while (i < avail) {
      const void* p = std::memchr(base + i, 1, avail - i);
      if (!p) break;
      uint32_t k = static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base);
      const uint8_t* tail = Reader.NalBuffer.data() + n;  // bytes before base
      uint8_t b1 = k >= 1 ? base[k - 1] : tail[-1];
      uint8_t b2 = k >= 2 ? base[k - 2] : (k == 1 ? tail[-1] : tail[-2]);
      if (b1 == 0 && b2 == 0) {
        take = k + 1;
        found = true;
        break;
      }
      i = k + 1;
    }
    Append(n, base, take);
    Reader.InputPos += take;
    if (found) {
      // n counts the bytes up to the 01; drop the 00 00 01 and every zero
      // directly before it.
      nal = Reader.NalBuffer.data();
      uint32_t end = n - 3;
      while (nal[end - 1] == 0) --end;  // stops at nal[2] == 01 at the latest
      len = static_cast<int>(end);
    }
  }
  nal = Reader.NalBuffer.data();
  nalu.start_code_len = 3;
  nalu.len = len;
  nalu.buf = nal;
  nalu.forbidden_zero_bit = (nal[3] >> 7) & 1;
  nalu.nal_ref_idc = (nal[3] >> 5) & 3;
  nalu.nal_unit_type = nal[3] & 0x1F;
  return 1;
}
