// Small Annex B streams built byte by byte for tests: NAL units, start codes,
// a reference escaper, a bit writer for RBSPs, minimal parameter sets and
// slice headers, and temporary files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace stream_builder {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  size_t total = 0;
  for (const Bytes& p : parts) total += p.size();
  out.reserve(total);
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Emulation prevention as the standard states it: 0x03 before any byte
// 00..03 that follows two zero bytes, and after a final zero byte. Zeros are
// counted from the byte after the header.
inline Bytes Escape(const Bytes& unit) {
  Bytes out;
  if (unit.empty()) return out;
  out.reserve(unit.size() + unit.size() / 2 + 2);
  out.push_back(unit[0]);
  int zeros = 0;
  for (size_t i = 1; i < unit.size(); ++i) {
    const uint8_t b = unit[i];
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (out.size() > 1 && out.back() == 0) out.push_back(3);
  return out;
}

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

// RBSP bits, most significant bit first.
struct BitWriter {
  Bytes bytes;
  int bits = 0;  // bits used in the last byte (0: start a new byte)

  void u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> bits);
      bits = (bits + 1) & 7;
    }
  }
  void ue(uint32_t v) {
    const uint64_t code = uint64_t(v) + 1;
    int len = 0;
    while ((code >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, code);
  }
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * int64_t(v) - 1) : uint32_t(-2 * int64_t(v))); }
  void trailing() {
    u(1, 1);
    while (bits != 0) u(1, 0);
  }
};

// A baseline sequence parameter set with a VUI holding timing, overscan and
// chroma location; pic_order_cnt_type 0, 4-bit frame_num, 8-bit
// pic_order_cnt_lsb. As built, num_units_in_tick starts on a byte boundary,
// so 1001 reads 00 00 03 E9 and the unit needs an escape.
struct SpsFields {
  uint32_t seq_parameter_set_id = 0;
  uint32_t overscan_info_present_flag = 1;
  uint32_t chroma_loc_info_present_flag = 1;
  uint32_t num_units_in_tick = 1001;
  uint32_t time_scale = 48000;
  uint32_t fixed_frame_rate_flag = 1;
  uint32_t pic_struct_present_flag = 0;
};

inline Bytes SpsUnit(const SpsFields& f = SpsFields()) {
  BitWriter w;
  w.u(8, 0x67);
  w.u(8, 66);  // profile_idc
  w.u(8, 0);   // constraint flags, reserved_zero_4bits
  w.u(8, 30);  // level_idc
  w.ue(f.seq_parameter_set_id);
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(0);  // pic_order_cnt_type
  w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
  w.ue(1);  // num_ref_frames
  w.u(1, 0);  // gaps_in_frame_num_value_allowed_flag
  w.ue(19);   // pic_width_in_mbs_minus1
  w.ue(14);   // pic_height_in_map_units_minus1
  w.u(1, 1);  // frame_mbs_only_flag
  w.u(1, 1);  // direct_8x8_inference_flag
  w.u(1, 0);  // frame_cropping_flag
  w.u(1, 1);  // vui_parameters_present_flag
  w.u(1, 0);  // aspect_ratio_info_present_flag
  w.u(1, f.overscan_info_present_flag);
  if (f.overscan_info_present_flag) w.u(1, 0);  // overscan_appropriate_flag
  w.u(1, 0);  // video_signal_type_present_flag
  w.u(1, f.chroma_loc_info_present_flag);
  if (f.chroma_loc_info_present_flag) {
    w.ue(0);  // chroma_sample_loc_type_top_field
    w.ue(0);  // chroma_sample_loc_type_bottom_field
  }
  w.u(1, 1);  // timing_info_present_flag
  w.u(32, f.num_units_in_tick);
  w.u(32, f.time_scale);
  w.u(1, f.fixed_frame_rate_flag);
  w.u(1, 0);  // nal_hrd_parameters_present_flag
  w.u(1, 0);  // vcl_hrd_parameters_present_flag
  w.u(1, f.pic_struct_present_flag);
  w.u(1, 0);  // bitstream_restriction_flag
  w.trailing();
  return w.bytes;
}

// The set as pass 2 writes it: 29.97 timing with pic_struct present.
inline Bytes RewrittenSpsUnit(SpsFields f = SpsFields()) {
  f.num_units_in_tick = 1001;
  f.time_scale = 60000;
  f.fixed_frame_rate_flag = 1;
  f.pic_struct_present_flag = 1;
  return SpsUnit(f);
}

inline Bytes PpsUnit() {
  BitWriter w;
  w.u(8, 0x68);
  w.ue(0);    // pic_parameter_set_id
  w.ue(0);    // seq_parameter_set_id
  w.u(1, 0);  // entropy_coding_mode_flag
  w.u(1, 0);  // bottom_field_pic_order_in_frame_present_flag
  w.ue(0);    // num_slice_groups_minus1
  w.ue(0);    // num_ref_idx_l0_default_active_minus1
  w.ue(0);    // num_ref_idx_l1_default_active_minus1
  w.u(1, 0);  // weighted_pred_flag
  w.u(2, 0);  // weighted_bipred_idc
  w.se(0);    // pic_init_qp_minus26
  w.se(0);    // pic_init_qs_minus26
  w.se(0);    // chroma_qp_index_offset
  w.u(1, 0);  // deblocking_filter_control_present_flag
  w.u(1, 0);  // constrained_intra_pred_flag
  w.u(1, 0);  // redundant_pic_cnt_present_flag
  w.trailing();
  return w.bytes;
}

// A slice of the stream above (escaped): header up to pic_order_cnt_lsb, then
// the given payload bytes and the trailing bits. first_mb_in_slice tells the
// slices of one picture apart.
inline Bytes SliceUnit(bool idr, uint32_t frame_num, uint32_t pic_order_cnt_lsb,
                       uint32_t first_mb_in_slice = 0, const Bytes& payload = {0x9A, 0x00, 0x00, 0x01, 0x5C}) {
  BitWriter w;
  w.u(8, idr ? 0x65 : 0x41);
  w.ue(first_mb_in_slice);
  w.ue(idr ? 7 : 5);  // slice_type: all I, all P
  w.ue(0);            // pic_parameter_set_id
  w.u(4, frame_num);
  if (idr) w.ue(0);  // idr_pic_id
  w.u(8, pic_order_cnt_lsb);
  for (uint8_t b : payload) w.u(8, b);
  w.trailing();
  return Escape(w.bytes);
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
