// Synthetic streams for the hostile cases: a valid 23.976 fps stream of tiny
// slices (picture order count type 2, so display order is decode order), and
// ways to put a hostile unit into it.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/bit_writer.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline SpsFields TinySps() {
  SpsFields s;
  s.pic_order_cnt_type = 2;
  s.log2_max_frame_num_minus4 = 0;
  s.pic_width_in_mbs_minus1 = 0;
  s.pic_height_in_map_units_minus1 = 0;
  s.vui.bitstream_restriction_flag = 0;
  return s;
}

inline PpsFields TinyPps() { return PpsFields(); }

// Picture k of the tiny stream: an IDR slice for k = 0, else a reference P
// slice with frame_num k mod 16.
inline Bytes TinySlice(uint64_t k) {
  SliceFields sl;
  sl.idr = k == 0;
  sl.nal_ref_idc = 1;
  sl.slice_type = k == 0 ? 7 : 5;
  sl.frame_num = uint32_t(k % 16);
  return SliceUnit(sl, TinySps(), TinyPps());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The escaped units behind four-byte start codes.
inline Bytes Stream(const std::vector<Bytes>& units) {
  Bytes s;
  for (const Bytes& u : units) AppendAnnexB(s, u);
  return s;
}

// SPS, PPS and the given number of tiny pictures.
inline std::vector<Bytes> TinyUnits(int pictures) {
  std::vector<Bytes> units = {SpsUnit(TinySps()), PpsUnit(TinyPps())};
  for (int k = 0; k < pictures; ++k) units.push_back(TinySlice(uint64_t(k)));
  return units;
}

// The display-order cadence from picture 0.
inline std::vector<int> Cadence(size_t pictures) {
  static const int pattern[4] = {5, 4, 6, 3};
  std::vector<int> v(pictures);
  for (size_t i = 0; i < pictures; ++i) v[i] = pattern[i % 4];
  return v;
}

}  // namespace hostile
