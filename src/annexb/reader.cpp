#include "annexb/reader.h"

#include <cerrno>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "annexb/emulation.h"
#include "annexb/zero_pair.h"

namespace cadmere::detail {

// Block reads land at a page boundary inside InputBuffer: the kernel copies
// into aligned memory several times faster.
uint8_t* AnnexbReader::InputData() {
  if (input_.size() < kInputBlockSize + kInputBlockAlign)
    input_.resize(kInputBlockSize + kInputBlockAlign);
  const uintptr_t at = reinterpret_cast<uintptr_t>(input_.data());
  return input_.data() + ((kInputBlockAlign - at % kInputBlockAlign) % kInputBlockAlign);
}

// e: escaped index (from the start code) of a 03 behind two zeros, at
// offset in the current block; before: the byte ahead of the zeros. The
// zeros count only from index 4 on (after the header byte at 3).
// A 03 that is not removed stands where escaping would put one: the unit's
// escaping is not the one escaping gives (irregular_at: where it is not).
void AnnexbReader::NoteRemoval(uint32_t e, uint8_t before, uint32_t offset, uint32_t& irregular_at) {
  if (e < 6 || (e > 6 && before == 0)) {
    irregular_at = std::min(irregular_at, e - 2);
    return;
  }
  removal_.chunk.push_back(offset);
}

// Reads the next block; 0 when the input has ended. A failed read is not the
// end of the input: it stops the run.
uint32_t AnnexbReader::ReadBlock() {
  size_t got = std::fread(InputData(), 1, kInputBlockSize, file_);
  if (got < kInputBlockSize && std::ferror(file_))
    throw ReadFailure{ReadFailure::kRead, errno};
  input_count_ = static_cast<uint32_t>(got);
  input_pos_ = 0;
  return input_count_;
}

// Makes bytes available at InputPos; false when the input has ended. A block
// shorter than kInputBlockSize is the last one.
bool AnnexbReader::MoreInput() {
  if (input_pos_ < input_count_) return true;
  if (fed_) return false;
  if (input_pos_ < kInputBlockSize) return false;
  return ReadBlock() != 0;
}

// Keeps at least one byte behind the gathered bytes: the bit reader may look
// at the byte after a unit's data.
void AnnexbReader::Reserve(uint32_t n, uint32_t count) {
  // Lengths are 32-bit signed all the way to the writer, which needs half
  // as much again for escaping; real units are far smaller.
  if (size_t(n) + count > kMaxNalUnitSize) throw ReadFailure{ReadFailure::kUnitTooLarge};
  if (nal_.size() <= size_t(n) + count)
    nal_.resize(std::max(nal_.size() * 2, size_t(n) + count));
}

void AnnexbReader::Append(uint32_t& n, const uint8_t* src, uint32_t count) {
  Reserve(n, count);
  std::memcpy(nal_.data() + n, src, count);
  n += count;
}

// Appends src[0..count) without the bytes at the offsets in removal_.chunk;
// after_drop: NalBuffer index behind the last byte dropped.
void AnnexbReader::AppendDropping(uint32_t& n, const uint8_t* src, uint32_t count, uint32_t& after_drop) {
  Reserve(n, count);
  uint8_t* d = nal_.data();
  uint32_t from = 0;
  for (const uint32_t at : removal_.chunk) {
    std::memcpy(d + n, src + from, at - from);
    n += at - from;
    from = at + 1;
    after_drop = n;
  }
  std::memcpy(d + n, src + from, count - from);
  n += count - from;
}

// A unit gathered with its 03 bytes dropped: NalBuffer holds the RBSP up to
// removal_.rbsp_len, then (up to filled) the zeros and the start code that
// followed the unit. Removing in place from the unit as read (len bytes)
// would have left the last len - rbsp_len bytes of the unit as read behind
// the RBSP, and the zeros and start code after them: the buffer is made to
// hold the same, so that a parser looking behind the data sees the same
// bytes either way.
void AnnexbReader::LeaveTailAsRemovalWould(uint32_t len, uint32_t filled) {
  const uint32_t rbsp = removal_.rbsp_len;
  const uint32_t after = filled - rbsp;  // zeros and start code, if any
  Reserve(len, after);
  uint8_t* d = nal_.data();
  std::memmove(d + len, d + rbsp, after);
  const std::vector<uint32_t>& at = removal_.points;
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
// input ended; -1: not within kStartCodeSearchLimit bytes. Zero bytes do not
// count: any number of them may lead a byte stream (leading_zero_8bits).
int AnnexbReader::SeekStartCode() {
  if (!seeking_) {
    seeking_ = true;
    seek_read_ = 0;
    seek_window_ = 0;
    seek_prev2_ = seek_prev1_ = 0xFF;
  }
  uint64_t& read = seek_read_;      // bytes read in this search
  uint32_t& window = seek_window_;  // of them, those in blocks that hold more than zeros
  uint8_t& prev2 = seek_prev2_;
  uint8_t& prev1 = seek_prev1_;
  for (;;) {
    if (!MoreInput()) {
      if (Starved()) return kNeedInput;
      seeking_ = false;
      return 0;
    }
    stream_ended_ = 0;
    const uint8_t* base = InputBase() + input_pos_;
    uint32_t avail = std::min(input_count_ - input_pos_, kStartCodeSearchLimit - window);
    uint32_t i = 0;
    while (i < avail) {
      const void* p = std::memchr(base + i, 1, avail - i);
      if (!p) break;
      uint32_t k = static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base);
      uint8_t b1 = k >= 1 ? base[k - 1] : prev1;
      uint8_t b2 = k >= 2 ? base[k - 2] : (k == 1 ? prev1 : prev2);
      if (b1 == 0 && b2 == 0 && read + k + 1 >= 3) {
        input_pos_ += k + 1;
        seeking_ = false;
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
    read += avail;
    if (!std::all_of(base, base + avail, [](uint8_t b) { return b == 0; })) window += avail;
    input_pos_ += avail;
    if (window >= kStartCodeSearchLimit) {
      seeking_ = false;
      diag_.Warning("No start code (00 00 01) found in 8,000,000 bytes");
      return -1;
    }
  }
}


AnnexbReader::AnnexbReader(Diagnostics& diag, bool drop_emulation_prevention)
    : diag_(diag), drop_(drop_emulation_prevention) {
  removal_.chunk.reserve(kInputBlockSize / 3 + 2);
  removal_.points.reserve(1 << 16);
}

void AnnexbReader::Start(std::FILE* file) {
  file_ = file;
  fed_ = false;
  seek_first_start_code_ = true;
  stream_ended_ = false;
  seeking_ = false;
  gathering_.active = false;
  zeros_before_ = zeros_after_ = 0;
  removal_.pending = false;
  ReadBlock();
}

void AnnexbReader::StartFed() {
  file_ = nullptr;
  fed_ = true;
  zeros_before_ = zeros_after_ = 0;
  feed_ = nullptr;
  feed_last_ = false;
  input_count_ = input_pos_ = 0;
  seek_first_start_code_ = true;
  stream_ended_ = false;
  seeking_ = false;
  gathering_.active = false;
  removal_.pending = false;
}

void AnnexbReader::Feed(const uint8_t* data, size_t size, bool last) {
  feed_ = data;
  input_count_ = uint32_t(size);
  input_pos_ = 0;
  feed_last_ = last;
}

int AnnexbReader::Next(NALU& nalu) {
  Gathering& g = gathering_;
  if (!g.active) {
    if (seek_first_start_code_) {
      int found = SeekStartCode();
      if (found <= 0 || found == kNeedInput) return found;
    } else if (stream_ended_) {
      return 0;
    }
    seek_first_start_code_ = 0;
    zeros_before_ = zeros_after_;
    zeros_after_ = 0;
    g.active = true;
    g.drop = drop_;
    removal_.points.clear();
    removal_.pending = false;
    uint8_t* nal = nal_.data();
    nal[0] = 0;
    nal[1] = 0;
    nal[2] = 1;
    nal[3] = 0;  // header of an empty last unit (start code at the very end)
    g.n = 3;           // bytes in NalBuffer
    g.m = 3;           // bytes gathered as they stand in the input
    g.after_drop = 0;  // NalBuffer index behind the last byte dropped
    g.e3 = 0, g.e2 = 0, g.e1 = 1;  // the last three input bytes gathered
    // The first triple 00 00 0x (escaped index of its first zero) that
    // escaping would not leave as it stands: 00 00 00 or 00 00 02 (unless
    // the zeros are those before the next start code), or a 03 not removed.
    g.irregular_at = UINT32_MAX;
  }
  const bool drop = g.drop;
  uint32_t n = g.n, m = g.m, after_drop = g.after_drop, irregular_at = g.irregular_at;
  uint8_t e3 = g.e3, e2 = g.e2, e1 = g.e1;
  uint8_t* nal = nal_.data();
  int len = -1;
  // Gather bytes up to and including the 01 of the next 00 00 01. A pattern
  // can only start at index 3 or later, since index 2 holds 01.
  while (len < 0) {
    if (!MoreInput() && Starved()) {
      g.n = n, g.m = m, g.after_drop = after_drop, g.irregular_at = irregular_at;
      g.e3 = e3, g.e2 = e2, g.e1 = e1;
      return kNeedInput;
    }
    if (!MoreInput()) {
      // Zero bytes after the last unit are trailing_zero_8bits of the byte
      // stream, not part of the unit.
      uint32_t end = n;
      while (end > 4 && end > after_drop && nal_[end - 1] == 0) --end;
      len = static_cast<int>(m - (n - end));
      removal_.rbsp_len = end;
      stream_ended_ = 1;
      break;
    }
    const uint8_t* base = InputBase() + input_pos_;
    const uint32_t avail = input_count_ - input_pos_;
    uint32_t take = avail;
    bool found = false;
    removal_.chunk.clear();
    // A start code whose 01 is one of the first two bytes of this block
    // begins with bytes already gathered; so may a removable 03.
    if (e2 == 0 && e1 == 0 && base[0] == 1) {
      take = 1;
      found = true;
    } else if (avail >= 2 && e1 == 0 && base[0] == 0 && base[1] == 1) {
      take = 2;
      found = true;
    } else {
      if (e2 == 0 && e1 == 0 && base[0] == 3) NoteRemoval(m, e3, 0, irregular_at);
      if (e2 == 0 && e1 == 0 && (base[0] == 0 || base[0] == 2)) irregular_at = std::min(irregular_at, m - 2);
      if (avail >= 2 && e1 == 0 && base[0] == 0 && base[1] == 3) NoteRemoval(m + 1, e2, 1, irregular_at);
      if (avail >= 2 && e1 == 0 && base[0] == 0 && (base[1] == 0 || base[1] == 2))
        irregular_at = std::min(irregular_at, m - 1);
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
          if (third == 3)
            NoteRemoval(m + uint32_t(p) + 2, p ? base[p - 1] : e1, uint32_t(p) + 2, irregular_at);
          else
            irregular_at = std::min(irregular_at, m + uint32_t(p));
          p += third == 0 ? 1 : 3;
        }
      }
    }
    for (const uint32_t o : removal_.chunk) removal_.points.push_back(m + o);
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
    input_pos_ += take;
    if (found) {
      // Drop the 00 00 01 and every zero directly before it; the scan back
      // stops at nal[2] == 01 at the latest, or where a 03 was dropped.
      nal = nal_.data();
      uint32_t end = n - 3;
      while (end > after_drop && nal[end - 1] == 0) --end;
      zeros_after_ = n - 3 - end;
      len = static_cast<int>(m - 3 - (n - 3 - end));
      removal_.rbsp_len = end;
    }
  }
  g.active = false;
  if (drop && removal_.rbsp_len < uint32_t(len)) LeaveTailAsRemovalWould(uint32_t(len), n);
  nal = nal_.data();
  // Escaping the unit's RBSP gives back its bytes when every triple of the
  // unit is a removed 03 that a byte 00..03 follows (or that ends the
  // unit), and the unit neither starts nor ends on a zero byte.
  canonical_ = !drop && len > 3 && nal[3] != 0 && nal[len - 1] != 0 && int64_t(irregular_at) + 2 > int64_t(len) - 1;
  for (size_t k = 0; canonical_ && k < removal_.points.size(); ++k) {
    const uint32_t q = removal_.points[k];
    if (q + 1 < uint32_t(len) && nal[q + 1] > 3) canonical_ = false;
  }
  nalu.len = len;
  nalu.buf = nal;
  nalu.forbidden_zero_bit = (nal[3] >> 7) & 1;
  nalu.nal_ref_idc = (nal[3] >> 5) & 3;
  nalu.nal_unit_type = nal[3] & 0x1F;
  removal_.unit_len = uint32_t(len);
  removal_.dropped = drop;
  removal_.pending = true;
  return 1;
}

void AnnexbReader::TakeUnit(GrowBuffer& into) {
  removal_.pending = false;
  into.swap(nal_);
  nal_.resize(kInputBlockSize);
}

int AnnexbReader::RemoveEmulationPrevention(NALU& nalu) {
  uint8_t* d = nal_.data();
  const bool noted = removal_.pending && nalu.buf == d + 3 && nalu.len >= 0 &&
                     uint32_t(nalu.len) + 3 == removal_.unit_len;
  removal_.pending = false;
  if (noted && removal_.dropped) return int(removal_.rbsp_len) - 3;
  if (!noted) return cadmere::detail::RemoveEmulationPrevention(nalu.buf, nalu.len, 1);
  const std::vector<uint32_t>& at = removal_.points;
  const size_t end = removal_.unit_len;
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

}  // namespace cadmere::detail
