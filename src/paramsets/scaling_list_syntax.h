// scaling_list(), shared by both parameter sets: the deltas are kept as
// coded, up to the coefficient whose nextScale is 0.
#pragma once
#include <cstdint>

namespace cadmere::detail {

template <class RW>
void scaling_list(RW& rw, int32_t* delta_scale, int size) {
  int32_t lastScale = 8, nextScale = 8;
  for (int j = 0; j < size && nextScale != 0 && rw.ok(); ++j) {
    rw.se("delta_scale", delta_scale[j], -128, 127);
    nextScale = (lastScale + delta_scale[j] + 256) % 256;
    lastScale = nextScale != 0 ? nextScale : lastScale;
  }
}

}  // namespace cadmere::detail
