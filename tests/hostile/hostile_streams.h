// The tiny stream the hostile cases start from: a valid 23.976 fps stream
// of one-macroblock pictures under picture order count type 2 (display
// order is decode order), and ways to put a hostile unit into it.
#pragma once
#include <cstdint>
#include <vector>

#include "support/stream_annexb.h"
#include "support/stream_units.h"

namespace hostile {

using stream::Bytes;

inline stream::SpsFields TinySps() {
  stream::SpsFields s;
  s.pic_order_cnt_type = 2;
  s.log2_max_frame_num_minus4 = 0;
  s.pic_width_in_mbs_minus1 = 0;
  s.pic_height_in_map_units_minus1 = 0;
  s.vui.bitstream_restriction_flag = 0;
  return s;
}

inline stream::PpsFields TinyPps() { return stream::PpsFields(); }

// Picture k: an IDR slice for k = 0, else a reference P slice with
// frame_num k mod 16.
inline Bytes TinySlice(uint64_t k) {
  stream::SliceFields sl;
  sl.idr = k == 0;
  sl.nal_ref_idc = 1;
  sl.slice_type = k == 0 ? 7 : 5;
  sl.frame_num = uint32_t(k % 16);
  return stream::SliceUnit(sl, TinySps());
}

// SPS, PPS and that many tiny pictures.
inline std::vector<Bytes> TinyUnits(int pictures) {
  std::vector<Bytes> units = {stream::SpsUnit(TinySps()), stream::PpsUnit(TinyPps())};
  for (int k = 0; k < pictures; ++k) units.push_back(TinySlice(uint64_t(k)));
  return units;
}

// The tiny stream with extra units put in after its PPS.
inline Bytes WithUnits(const std::vector<Bytes>& extra, int pictures) {
  std::vector<Bytes> units = TinyUnits(pictures);
  units.insert(units.begin() + 2, extra.begin(), extra.end());
  return stream::Stream(units);
}

}  // namespace hostile
