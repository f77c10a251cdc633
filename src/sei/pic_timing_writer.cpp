/*
 * Serializes a picture-timing message by running the shared pic_timing() description with a
 * writer.
 */
#include "sei/pic_timing_writer.h"

namespace cadmere::detail {

void WritePicTimingPayload(const PicTiming& t, const PicTimingLayout& layout, std::vector<uint8_t>& out) {
  BitWriter bw(out);
  SyntaxWriter w(bw);
  // pic_timing() takes a mutable message, so it gets a copy.
  PicTiming copy = t;
  pic_timing(w, copy, layout);
  if (!bw.byte_aligned()) bw.trailing_bits();
}

}  // namespace cadmere::detail
