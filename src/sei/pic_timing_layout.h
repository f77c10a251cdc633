// How the SPS in force lays out a picture-timing message.
#pragma once
#include "paramsets/sps.h"
#include "sei/pic_timing.h"

PicTimingLayout PicTimingLayoutOf(const SeqParameterSet& sps);
