// How the SPS in force lays out a picture-timing message.
#pragma once
#include "paramsets/sps.h"
#include "sei/pic_timing.h"

namespace cadmere::detail {

PicTimingLayout PicTimingLayoutOf(const SeqParameterSet& sps);

}  // namespace cadmere::detail
