// What the conversion makes of each SPS's timing: the rates it accepts,
// the refusals with what was found and what to do, and the values it
// writes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "engine/stop.h"
#include "paramsets/sps.h"

// Fixed and between 23.975 and 23.977 frames per second.
bool FrameRateAccepted(uint32_t time_scale, uint32_t num_units_in_tick, uint32_t fixed_frame_rate_flag);
// A declared rate of 23.976 (within the same tolerance).
bool DeclaredRateAccepted(double fps);

// The stream's rate as people write it: "25", "29.97", "23.976".
std::string RateText(uint32_t time_scale, uint32_t num_units_in_tick);

// The refusal an SPS earns, if any: with declared_fps 0 the stream must
// state a fixed 23.976 rate; with a declared rate it may leave its rate
// open instead. hint says how the front end's user declares it.
std::optional<Stop> TimingRefusal(const SeqParameterSet& sps, double declared_fps, const std::string& hint);

// One field a tick at 29.97 frames per second, fixed, with pic_struct;
// timing and the VUI itself inserted where the set has none.
void ApplyPulldownTiming(SeqParameterSet& sps);

// Undoing: what keeps an SPS from being taken back to film frames (empty
// when nothing does): it must give fixed 29.97 field timing with
// pic_struct.
std::string UndoTimingProblem(const SeqParameterSet& sps);
// 23.976 frames, fixed, without pic_struct.
void ApplyFilmTiming(SeqParameterSet& sps);
