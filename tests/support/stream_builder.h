// Small Annex B streams built byte by byte for tests: start codes, a minimal
// baseline SPS, PPS and slices written with the bit writer of bit_writer.h,
// and temporary files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/bit_writer.h"

namespace stream_builder {

using Bytes = std::vector<uint8_t>;
using ::BitWriter;
using ::Escape;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  size_t total = 0;
  for (const Bytes& p : parts) total += p.size();
  out.reserve(total);
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Units behind start codes of start_code_len bytes (3 or 4).
inline Bytes AnnexB(const std::vector<Bytes>& units, int start_code_len = 4) {
  Bytes out;
  for (const Bytes& u : units) {
    if (start_code_len == 4) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// A baseline SPS: profile 66, level 30, pic_order_cnt_type 0, 4-bit
// frame_num, 8-bit pic_order_cnt_lsb, one reference frame, 320x240, and a
// VUI holding 23.976 timing, overscan and chroma location. As built,
// num_units_in_tick starts on a byte boundary, so 1001 reads 00 00 03 E9 and
// the unit needs an escape.
inline SpsFields BaselineSps() {
  SpsFields s;
  s.profile_idc = 66;
  s.level_idc = 30;
  s.log2_max_pic_order_cnt_lsb_minus4 = 4;
  s.num_ref_frames = 1;
  VuiFields& v = s.vui;
  v.aspect_ratio_info_present_flag = 0;
  v.overscan_appropriate_flag = 0;
  v.video_signal_type_present_flag = 0;
  v.chroma_sample_loc_type_top_field = 0;
  v.chroma_sample_loc_type_bottom_field = 0;
  v.num_units_in_tick = 1001;
  v.time_scale = 48000;
  v.fixed_frame_rate_flag = 1;
  v.bitstream_restriction_flag = 0;
  return s;
}

// The PPS of the stream: id 0 on SPS 0, CAVLC, every other field 0.
inline PpsFields BaselinePps() {
  PpsFields p;
  p.entropy_coding_mode_flag = 0;
  p.num_ref_idx_l0_active_minus1 = 0;
  p.weighted_pred_flag = 0;
  p.weighted_bipred_idc = 0;
  p.pic_init_qp_minus26 = 0;
  p.chroma_qp_index_offset = 0;
  p.deblocking_filter_control_present_flag = 0;
  return p;
}

// Unescaped, as the unit builders of bit_writer.h.
inline Bytes SpsUnit() { return ::SpsUnit(BaselineSps()); }

// The set as pass 2 writes it: 29.97 timing with pic_struct present.
inline Bytes RewrittenSpsUnit() {
  SpsFields s = BaselineSps();
  s.vui.num_units_in_tick = 1001;
  s.vui.time_scale = 60000;
  s.vui.fixed_frame_rate_flag = 1;
  s.vui.pic_struct_present_flag = 1;
  return ::SpsUnit(s);
}

inline Bytes PpsUnit() { return ::PpsUnit(BaselinePps()); }

// A slice of the stream above (escaped): an all-I IDR slice or an all-P one,
// its header up to pic_order_cnt_lsb, then the given payload bytes and the
// trailing bits. first_mb_in_slice tells the slices of one picture apart.
inline Bytes SliceUnit(bool idr, uint32_t frame_num, uint32_t pic_order_cnt_lsb,
                       uint32_t first_mb_in_slice = 0, const Bytes& payload = {0x9A, 0x00, 0x00, 0x01, 0x5C}) {
  SliceFields sl;
  sl.idr = idr;
  sl.nal_ref_idc = idr ? 3 : 2;
  sl.first_mb_in_slice = first_mb_in_slice;
  sl.slice_type = idr ? 7 : 5;
  sl.frame_num = frame_num;
  sl.pic_order_cnt_lsb = pic_order_cnt_lsb;
  BitWriter w;
  WriteSliceHeader(w, sl, BaselineSps(), BaselinePps());
  for (uint8_t b : payload) w.u(8, b);
  w.trailing();
  return Escape(NalUnit(sl.nal_ref_idc, idr ? 5 : 1, w.bytes()));
}

// The 9-byte picture-timing SEI unit written before each logged picture.
inline Bytes SynthesizedPicTiming(int pic_struct) {
  // pic_struct, NumClockTS zero clock_timestamp_flag bits, the alignment 1.
  const uint8_t payload = pic_struct == 5 ? 0x51 : pic_struct == 4 ? 0x42 : pic_struct == 6 ? 0x61 : 0x32;
  return {0, 0, 0, 1, 0x06, 0x01, 0x01, payload, 0x80};
}

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cadmere-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return {};
  Bytes out(static_cast<size_t>(size));
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  out.resize(size_t(in.gcount()));
  return out;
}

}  // namespace stream_builder
