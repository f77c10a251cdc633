// The one writer of picture-timing payloads: the messages rewritten in the
// stream's SEI units and the ones synthesized where a stream has none.
#pragma once
#include <cstdint>
#include <vector>

#include "sei/pic_timing.h"

namespace cadmere::detail {

// Appends the payload of t: its syntax, then the payload's alignment (a 1
// and zeros) unless it ends on a byte boundary.
void WritePicTimingPayload(const PicTiming& t, const PicTimingLayout& layout, std::vector<uint8_t>& out);

}  // namespace cadmere::detail
