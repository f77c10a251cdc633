#include "annexb/emulation.h"

#include <cstring>
#include <vector>

#include "engine/frontend.h"

// Scratch area of InsertEmulationPrevention; grows for larger units.
std::vector<uint8_t> InsertionBuffer(EscapedRoom(8000000));

// A 0x03 is removed when exactly two zero bytes stand before it since the
// start or since the last removal; the byte after a removed 0x03 is copied
// without a test, and a final removable 0x03 is dropped. The runs between
// removals are moved in blocks.
int RemoveEmulationPrevention(uint8_t* buf, int len, int start) {
  if (len < start) return len;
  int out = start;   // write index
  int seg = start;   // first byte not yet moved; zero runs count from here
  int scan = start;  // where the next search for 0x03 begins
  while (scan < len) {
    const void* p = std::memchr(buf + scan, 0x03, size_t(len - scan));
    if (!p) break;
    int k = static_cast<int>(static_cast<const uint8_t*>(p) - buf);
    if (k - seg >= 2 && buf[k - 1] == 0 && buf[k - 2] == 0 &&
        (k - 3 < seg || buf[k - 3] != 0)) {
      std::memmove(buf + out, buf + seg, size_t(k - seg));
      out += k - seg;
      if (k == len - 1) return out;
      seg = k + 1;
      scan = k + 2;
    } else {
      scan = k + 1;
    }
  }
  std::memmove(buf + out, buf + seg, size_t(len - seg));
  return out + (len - seg);
}

int FindRbspStopBit(const uint8_t* data, int length) {
  while (length > 0 && data[length - 1] == 0) --length;
  if (length == 0) ReportWarning(" Panic: All zero data sequence in RBSP");
  return length;
}

// 0x03 goes before a byte 00..03 that follows two zero bytes (from index 3
// on, and counting zeros only since the last insertion), and after a final
// zero byte.
int EscapeInto(const uint8_t* d, int len, uint8_t* out) {
  if (len <= 0) return 0;
  if (len <= 3) {
    std::memcpy(out, d, size_t(len));
    if (d[len - 1] == 0) {
      out[len] = 0x03;
      return len + 1;
    }
    return len;
  }
  int o = 0;
  int seg = 0;       // first source byte not yet copied
  int run_from = 0;  // zeros before this index do not count
  int pos = 0;       // next place to look for a zero pair
  while (pos + 2 < len) {
    const void* p = std::memchr(d + pos, 0, size_t(len - 2 - pos));
    if (!p) break;
    int z = static_cast<int>(static_cast<const uint8_t*>(p) - d);
    if (d[z + 1] != 0) {
      pos = z + 2;
      continue;
    }
    int j = z + 2;
    if (j >= 3 && z >= run_from && d[j] <= 3) {
      std::memcpy(out + o, d + seg, size_t(j - seg));
      o += j - seg;
      out[o++] = 0x03;
      seg = j;
      run_from = j;
      pos = j;
    } else {
      pos = z + 1;
    }
  }
  std::memcpy(out + o, d + seg, size_t(len - seg));
  o += len - seg;
  if (d[len - 1] == 0) out[o++] = 0x03;
  return o;
}

int InsertEmulationPrevention(uint8_t* data, int len) {
  if (InsertionBuffer.size() < size_t(EscapedRoom(len))) InsertionBuffer.resize(size_t(EscapedRoom(len)));
  int n = EscapeInto(data, len, InsertionBuffer.data());
  std::memcpy(data, InsertionBuffer.data(), size_t(n));
  return n;
}
