#include "annexb/reader.h"

#include <algorithm>
#include <cstring>

#include "annexb/emulation.h"
#include "annexb/zero_pair.h"
#include "engine/frontend.h"

AnnexbReader Reader;

namespace {

// Block reads land at a page boundary inside InputBuffer: the kernel copies
// into aligned memory several times faster.
uint8_t* InputData() {
  if (Reader.InputBuffer.size() < kInputBlockSize + kInputBlockAlign)
    Reader.InputBuffer.resize(kInputBlockSize + kInputBlockAlign);
  const uintptr_t at = reinterpret_cast<uintptr_t>(Reader.InputBuffer.data());
  return Reader.InputBuffer.data() + ((kInputBlockAlign - at % kInputBlockAlign) % kInputBlockAlign);
}

// The emulation prevention bytes of the unit being gathered, found while
// its bytes are scanned for the next start code: every 0x03 that
// RemoveEmulationPrevention(buf, len, 1) removes, i.e. every 03 behind
// exactly two zeros that follow the header byte or a non-zero byte.
// Their indexes as the unit stands in the input (from its start code on)
// are kept for RemoveReadUnitEmulationPrevention. Gathering for the
// conversion run drops them on the way into NalBuffer instead of copying
// the unit first and moving it afterwards.
struct RemovalNotes {
  RemovalNotes() {
    chunk.reserve(kInputBlockSize / 3 + 2);
    points.reserve(1 << 16);
  }
  std::vector<uint32_t> chunk;   // offsets in the block being taken
  std::vector<uint32_t> points;  // indexes in the unit as read, ascending
  bool pending = false;   // the unit returned last, not yet removed
  bool dropped = false;   // its 03 bytes were dropped while gathering
  uint32_t unit_len = 0;  // its len as returned (start code included)
  uint32_t rbsp_len = 0;  // when dropped: the bytes in NalBuffer
};
RemovalNotes Removal;

// e: escaped index (from the start code) of a 03 behind two zeros, at
// offset in the current block; before: the byte ahead of the zeros. The
// zeros count only from index 4 on (after the header byte at 3).
inline void NoteRemoval(uint32_t e, uint8_t before, uint32_t offset) {
  if (e < 6 || (e > 6 && before == 0)) return;
  Removal.chunk.push_back(offset);
}

// Reads the next block; 0 when the input has ended. A failed read is not the
// end of the input: it stops the run.
uint32_t ReadBlock() {
  size_t got = std::fread(InputData(), 1, kInputBlockSize, Reader.file);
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

// Keeps at least one byte behind the gathered bytes: the bit reader may look
// at the byte after a unit's data.
void Reserve(uint32_t n, uint32_t count) {
  // Lengths are 32-bit signed all the way to the writer, which needs half
  // as much again for escaping; real units are far smaller.
  if (size_t(n) + count > kMaxNalUnitSize) StopWithError("NAL unit too large (over 1 GiB)", "Error");
  if (Reader.NalBuffer.size() <= size_t(n) + count)
    Reader.NalBuffer.resize(std::max(Reader.NalBuffer.size() * 2, size_t(n) + count));
}

void Append(uint32_t& n, const uint8_t* src, uint32_t count) {
  Reserve(n, count);
  std::memcpy(Reader.NalBuffer.data() + n, src, count);
  n += count;
}

// Appends src[0..count) without the bytes at the offsets in Removal.chunk;
// after_drop: NalBuffer index behind the last byte dropped.
void AppendDropping(uint32_t& n, const uint8_t* src, uint32_t count, uint32_t& after_drop) {
  Reserve(n, count);
  uint8_t* d = Reader.NalBuffer.data();
  uint32_t from = 0;
  for (const uint32_t at : Removal.chunk) {
    std::memcpy(d + n, src + from, at - from);
    n += at - from;
    from = at + 1;
    after_drop = n;
  }
  std::memcpy(d + n, src + from, count - from);
  n += count - from;
}

// A unit gathered with its 03 bytes dropped: NalBuffer holds the RBSP up to
// Removal.rbsp_len, then (up to filled) the zeros and the start code that
// followed the unit. Removing in place from the unit as read (len bytes)
// would have left the last len - rbsp_len bytes of the unit as read behind
// the RBSP, and the zeros and start code after them: the buffer is made to
// hold the same, so that a parser looking behind the data sees the same
// bytes either way.
void LeaveTailAsRemovalWould(uint32_t len, uint32_t filled) {
  const uint32_t rbsp = Removal.rbsp_len;
  const uint32_t after = filled - rbsp;  // zeros and start code, if any
  Reserve(len, after);
  uint8_t* d = Reader.NalBuffer.data();
  std::memmove(d + len, d + rbsp, after);
  const std::vector<uint32_t>& at = Removal.points;
  size_t k = size_t(std::lower_bound(at.begin(), at.end(), rbsp) - at.begin());
  for (uint32_t q = rbsp; q < len; ++q) {
    if (k < at.size() && at[k] == q) {
      d[q] = 0x03;
      ++k;
    } else {
      d[q] = d[q - k];  // the RBSP byte that stood at q in the unit as read
    }
  }
}

// Searches the first 00 00 01 of the stream. 1: found and consumed; 0: the
// input ended; -1: not within kStartCodeSearchLimit bytes.
int SeekStartCode() {
  uint32_t window = 0;  // bytes read in this search
  uint8_t prev2 = 0xFF, prev1 = 0xFF;
  for (;;) {
    if (!MoreInput()) return 0;
    Reader.StreamEnded = 0;
    const uint8_t* base = InputData() + Reader.InputPos;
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
  byte = InputData()[Reader.InputPos++];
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
  const bool drop = Reader.RemovesEmulationPrevention != 0;
  Removal.points.clear();
  Removal.pending = false;
  uint8_t* nal = Reader.NalBuffer.data();
  nal[0] = 0;
  nal[1] = 0;
  nal[2] = 1;
  nal[3] = 0;  // header of an empty last unit (start code at the very end)
  uint32_t n = 3;           // bytes in NalBuffer
  uint32_t m = 3;           // bytes gathered as they stand in the input
  uint32_t after_drop = 0;  // NalBuffer index behind the last byte dropped
  uint8_t e3 = 0, e2 = 0, e1 = 1;  // the last three input bytes gathered
  int len = -1;
  // Gather bytes up to and including the 01 of the next 00 00 01. A pattern
  // can only start at index 3 or later, since index 2 holds 01.
  while (len < 0) {
    if (!MoreInput()) {
      len = static_cast<int>(m);
      Removal.rbsp_len = n;
      Reader.StreamEnded = 1;
      break;
    }
    const uint8_t* base = InputData() + Reader.InputPos;
    const uint32_t avail = Reader.InputCount - Reader.InputPos;
    uint32_t take = avail;
    bool found = false;
    Removal.chunk.clear();
    // A start code whose 01 is one of the first two bytes of this block
    // begins with bytes already gathered; so may a removable 03.
    if (e2 == 0 && e1 == 0 && base[0] == 1) {
      take = 1;
      found = true;
    } else if (avail >= 2 && e1 == 0 && base[0] == 0 && base[1] == 1) {
      take = 2;
      found = true;
    } else {
      if (e2 == 0 && e1 == 0 && base[0] == 3) NoteRemoval(m, e3, 0);
      if (avail >= 2 && e1 == 0 && base[0] == 0 && base[1] == 3) NoteRemoval(m + 1, e2, 1);
      if (avail >= 3) {
        // Triples 00 00 0x (x <= 3) that lie within the block; a pair in the
        // last two bytes is looked at again, with the next block, when needed.
        size_t p = 0;
        while ((p = FindZeroTriple(base, p, avail)) < avail) {
          const uint8_t third = base[p + 2];
          if (third == 1) {
            take = static_cast<uint32_t>(p) + 3;
            found = true;
            break;
          }
          if (third == 3) NoteRemoval(m + uint32_t(p) + 2, p ? base[p - 1] : e1, uint32_t(p) + 2);
          p += third == 0 ? 1 : 3;
        }
      }
    }
    for (const uint32_t o : Removal.chunk) Removal.points.push_back(m + o);
    if (drop) {
      AppendDropping(n, base, take, after_drop);
    } else {
      Append(n, base, take);
    }
    m += take;
    if (take >= 3) {
      e3 = base[take - 3];
      e2 = base[take - 2];
      e1 = base[take - 1];
    } else if (take == 2) {
      e3 = e1;
      e2 = base[0];
      e1 = base[1];
    } else {
      e3 = e2;
      e2 = e1;
      e1 = base[0];
    }
    Reader.InputPos += take;
    if (found) {
      // Drop the 00 00 01 and every zero directly before it; the scan back
      // stops at nal[2] == 01 at the latest, or where a 03 was dropped.
      nal = Reader.NalBuffer.data();
      uint32_t end = n - 3;
      while (end > after_drop && nal[end - 1] == 0) --end;
      len = static_cast<int>(m - 3 - (n - 3 - end));
      Removal.rbsp_len = end;
    }
  }
  if (drop && Removal.rbsp_len < uint32_t(len)) LeaveTailAsRemovalWould(uint32_t(len), n);
  nal = Reader.NalBuffer.data();
  nalu.start_code_len = 3;
  nalu.len = len;
  nalu.buf = nal;
  nalu.forbidden_zero_bit = (nal[3] >> 7) & 1;
  nalu.nal_ref_idc = (nal[3] >> 5) & 3;
  nalu.nal_unit_type = nal[3] & 0x1F;
  Removal.unit_len = uint32_t(len);
  Removal.dropped = drop;
  Removal.pending = true;
  return 1;
}

int RemoveReadUnitEmulationPrevention(NALU& nalu) {
  uint8_t* d = Reader.NalBuffer.data();
  const bool noted = Removal.pending && nalu.buf == d + 3 && nalu.len >= 0 &&
                     uint32_t(nalu.len) + 3 == Removal.unit_len;
  Removal.pending = false;
  if (noted && Removal.dropped) return int(Removal.rbsp_len) - 3;
  if (!noted) return RemoveEmulationPrevention(nalu.buf, nalu.len, 1);
  const std::vector<uint32_t>& at = Removal.points;
  const size_t end = Removal.unit_len;
  if (at.empty()) return nalu.len;
  size_t out = at[0];
  for (size_t k = 0; k < at.size(); ++k) {
    const size_t from = size_t(at[k]) + 1;
    const size_t to = k + 1 < at.size() ? size_t(at[k + 1]) : end;
    std::memmove(d + out, d + from, to - from);
    out += to - from;
  }
  return int(out) - 3;
}
