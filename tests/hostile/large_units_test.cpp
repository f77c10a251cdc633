// NAL units far larger than the reader's 8,000,000-byte blocks, generated
// here (never committed): they pass through whole, and the buffers that
// grow for them are never read or written past their ends.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annexb/reader.h"
#include "hostile/hostile_run.h"
#include "hostile/hostile_streams.h"

namespace hostile {
namespace {

// Appends to a file in blocks, so that no stream is held in memory whole.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~FileWriter() { Close(); }
  void Put(const Bytes& b) { Put(b.data(), b.size()); }
  void Put(const uint8_t* d, size_t n) {
    if (n && f_) ok_ = ok_ && std::fwrite(d, 1, n, f_) == n;
    size_ += n;
  }
  void Fill(uint8_t value, uint64_t count) {
    const Bytes block(1 << 20, value);
    while (count) {
      const size_t n = count < block.size() ? size_t(count) : block.size();
      Put(block.data(), n);
      count -= n;
    }
  }
  bool Close() {
    if (f_) ok_ = std::fclose(f_) == 0 && ok_;
    f_ = nullptr;
    return ok_;
  }
  uint64_t size() const { return size_; }

 private:
  std::FILE* f_;
  bool ok_ = true;
  uint64_t size_ = 0;
};

Bytes Framed(const Bytes& unit) {
  Bytes s;
  AppendAnnexB(s, unit);
  return s;
}

// Reads [from, from + n) of a file in blocks and tells whether every byte
// there is value.
bool RangeIs(const std::string& path, uint64_t from, uint64_t n, uint8_t value) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = fseeko(f, off_t(from), SEEK_SET) == 0;
  std::vector<uint8_t> buf(1 << 20);
  while (ok && n) {
    const size_t want = n < buf.size() ? size_t(n) : buf.size();
    ok = std::fread(buf.data(), 1, want, f) == want;
    for (size_t i = 0; ok && i < want; ++i) ok = buf[i] == value;
    n -= want;
  }
  std::fclose(f);
  return ok;
}

Bytes ReadRange(const std::string& path, uint64_t from, uint64_t n) {
  Bytes out(n);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  if (fseeko(f, off_t(from), SEEK_SET) != 0 || std::fread(out.data(), 1, n, f) != n) out.clear();
  std::fclose(f);
  return out;
}

struct LargeUnitCase {
  const char* name;
  int nal_unit_type;  // 5: the first picture's IDR slice; 12: filler data before it
  uint64_t body;      // bytes of 0xA5 after the unit's first bytes
};

void PrintTo(const LargeUnitCase& c, std::ostream* os) { *os << c.name; }

class LargeUnits : public ::testing::TestWithParam<LargeUnitCase> {};

// SPS, PPS, [filler], the IDR picture, three P pictures; the large unit is
// written with its body streamed. The output holds every unit whole behind
// four-byte start codes, with a picture-timing unit before each picture.
TEST_P(LargeUnits, PassWhole) {
  const LargeUnitCase& c = GetParam();
  TempDir dir;
  const std::string in = dir.File("large.264");
  Bytes head = Cat({Framed(SpsUnit(TinySps())), Framed(PpsUnit(TinyPps()))});
  Bytes big_start;
  if (c.nal_unit_type == 12) {
    big_start = Framed({0x0C});
  } else {
    Bytes idr = TinySlice(0);
    idr.pop_back();  // its trailing byte: the 0xA5 body ends the RBSP instead
    big_start = Framed(idr);
  }
  Bytes tail;
  if (c.nal_unit_type == 12) tail = Framed(TinySlice(0));
  for (int k = 1; k <= 3; ++k) tail = Cat({tail, Framed(TinySlice(uint64_t(k)))});
  uint64_t in_size = 0;
  {
    FileWriter w(in);
    w.Put(head);
    w.Put(big_start);
    w.Fill(0xA5, c.body);
    w.Put(tail);
    ASSERT_TRUE(w.Close());
    in_size = w.size();
  }

  const Outcome o = ConvertFile(in);
  EXPECT_TRUE(o.errors.empty()) << o.errors.front().first;
  EXPECT_TRUE(o.done);
  EXPECT_TRUE(o.input_unchanged);
  ASSERT_TRUE(o.output_exists);

  // Same framing, same units; the SPS keeps its length; 9 bytes per picture.
  const FileDigest out = Digest(o.output_path);
  EXPECT_EQ(out.size, in_size + 4 * 9);
  const uint64_t sei_before_big = c.nal_unit_type == 5 ? 9 : 0;
  const uint64_t big_at = head.size() + sei_before_big;
  EXPECT_EQ(ReadRange(o.output_path, big_at, big_start.size()), big_start);
  EXPECT_TRUE(RangeIs(o.output_path, big_at + big_start.size(), c.body, 0xA5));
  const uint64_t tail_at = big_at + big_start.size() + c.body;
  Bytes around = ReadRange(o.output_path, 0, head.size() + sei_before_big);
  const Bytes out_tail = ReadRange(o.output_path, tail_at, out.size - tail_at);
  around.insert(around.end(), out_tail.begin(), out_tail.end());
  EXPECT_EQ(SynthesizedPicStructs(around), Cadence(4));
}

INSTANTIATE_TEST_SUITE_P(Table, LargeUnits,
                         ::testing::Values(LargeUnitCase{"Filler20MB", 12, 20u << 20},
                                           LargeUnitCase{"Slice20MB", 5, 20u << 20},
                                           LargeUnitCase{"Slice200MB", 5, 200u << 20}),
                         [](const ::testing::TestParamInfo<LargeUnitCase>& i) { return std::string(i.param.name); });

// A sequence parameter set of unit_len bytes (header included) that is read
// to its very end: Baseline, picture order count type 1 with a cycle count
// of 4,194,302 and 17-bit offsets for as long as the unit lasts. No zero
// byte pair, so no emulation prevention shortens it, and the last byte is
// not zero, so its RBSP runs to the end of the unit.
Bytes SpsReadToItsEnd(size_t unit_len) {
  BitWriter w;
  w.u(8, 66);    // profile_idc: Baseline, no chroma fields
  w.u(8, 0xFF);  // constraint flags and reserved_zero_4bits (not tested)
  w.u(8, 30);    // level_idc
  w.ue(0);       // seq_parameter_set_id
  w.ue(0);       // log2_max_frame_num_minus4
  w.ue(1);       // pic_order_cnt_type
  w.u(1, 0);     // delta_pic_order_always_zero_flag
  // offset_for_non_ref_pic and offset_for_top_to_bottom_field, chosen so
  // that the 21 leading zeros of the cycle count span one whole zero byte
  // only: they start at bit 2 of a byte whose bit 1 is a 1.
  bool placed = false;
  for (int32_t a = 0; a < 16 && !placed; ++a)
    for (int32_t b = 0; b < 16 && !placed; ++b) {
      BitWriter t;
      t.se(a);
      t.se(b);
      if ((w.pos() + t.pos()) % 8 == 2 && BitsAt(t.bytes(), t.pos() - 1, 1) == 1) {
        w.se(a);
        w.se(b);
        placed = true;
      }
    }
  w.ue((uint64_t(1) << 22) - 2);  // num_ref_frames_in_pic_order_cnt_cycle
  Bytes unit = {0x67};
  const Bytes fields = w.bytes();
  unit.insert(unit.end(), fields.begin(), fields.end() - 1);
  // offset_for_ref_frame[i]: 00000000 1 11111111, repeating every 17 bytes
  // from the second byte of this part on.
  BitWriter rest;
  rest.u(int(w.pos() % 8), BitsAt(fields, w.pos() - w.pos() % 8, int(w.pos() % 8)));
  for (int i = 0; i < 16; ++i) rest.bits("00000000111111111");
  Bytes r = rest.bytes();
  r.pop_back();
  while (r.size() < unit_len - unit.size()) r.push_back(r[r.size() - 17]);
  unit.insert(unit.end(), r.begin(), r.begin() + long(unit_len - unit.size()));
  unit.back() |= 1;
  return unit;
}

// The stream is 00 00 01 and that set, its last unit, sized to fill the
// reader's buffers exactly (and a byte less and more): the reads that may
// look one byte past the RBSP, and the pass-2 rewrite, must stay inside
// them. The offsets use up the data, so the set has no VUI to accept.
TEST(LargeUnit, LastUnitFillingTheBuffersIsReadWithinThem) {
  const size_t block = kInputBlockSize;
  std::vector<size_t> totals;
  for (size_t size : {block, 2 * block})
    for (size_t t : {size - 1, size, size + 1}) totals.push_back(t);
  totals.push_back(32 * block);
  totals.push_back(8000000);
  for (size_t total : totals) {
    SCOPED_TRACE("file of " + std::to_string(total) + " bytes");
    const Bytes unit = SpsReadToItsEnd(total - 3);
    ASSERT_EQ(unit.size(), total - 3);
    for (size_t i = 1; i < unit.size(); ++i) ASSERT_FALSE(unit[i - 1] == 0 && unit[i] == 0) << i;
    Bytes stream = {0, 0, 1};
    stream.insert(stream.end(), unit.begin(), unit.end());
    const BytesOutcome o = ConvertBytes(stream);
    EXPECT_TRUE(o.run.input_unchanged);
    ASSERT_EQ(o.run.errors.size(), 1u);
    EXPECT_EQ(o.run.errors[0].first, "Stream must contain VUI parameters.");
  }
}

}  // namespace
}  // namespace hostile
