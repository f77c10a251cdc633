// What the conversion makes of each SPS's timing: the rates a cadence
// accepts, the refusals with what was found and what to do, and the values
// it writes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "cadmere/cadmere.h"
#include "engine/cadence.h"
#include "engine/stop.h"
#include "paramsets/sps.h"

namespace cadmere::detail {

// A rate as people write it: "25", "29.97", "23.976".
std::string FpsText(double fps);
// A time into the stream: "0:00:02.002".
std::string ClockText(double seconds);
// The rate of a field-based timing, written so.
std::string RateText(uint32_t time_scale, uint32_t num_units_in_tick);

// The input rate of an SPS under cadence: the fixed rate it states, or the
// declared one where it leaves its rate open; nullptr when neither gives a
// rate of the cadence.
const CadenceRate* InputRate(const SeqParameterSet& sps, const Cadence& cadence, double declared_fps);

// The note for a declared rate that an SPS stating a fixed rate of its own
// makes moot (name: how the user declared it, "%s" standing for the rate);
// none where the two agree.
std::optional<std::string> UnusedRateNote(const SeqParameterSet& sps, double declared_fps, const std::string& name);

// The refusal an SPS earns, if any: the stream must state a fixed rate of
// the cadence or, with a declared rate (options.fps), may leave its rate
// open instead. The options' hints say how the front end's user declares a
// rate or picks a cadence.
std::optional<Stop> TimingRefusal(const SeqParameterSet& sps, const Cadence& cadence, const cadmere::Options& options);

// What an SPS says of its rate, for a refusal: "25 fps", "no timing".
std::string SaidRate(const SeqParameterSet& sps);

// The cadence's timing for the input rate, fixed, with pic_struct; timing
// and the VUI itself inserted where the set has none.
void ApplyPulldownTiming(SeqParameterSet& sps, const CadenceRate& rate);
// The timing of pictures each shown on fields of their own: 59.94 fields
// a second, with pic_struct, fixed where every pic_struct shows the
// fields up to the next picture.
void ApplyFieldTiming(SeqParameterSet& sps, bool fixed);

// Undoing: the film rate that a stream flagged with cadence shows, as its
// timing and the cadence's pattern imply (each picture keeps the time it
// is shown for, on average over the pattern): any rate a cadence takes,
// whichever cadence flagged it (x264's double of 23.976 frames gives
// 23.976). None where the timing is not fixed with pic_struct or implies
// another rate. Only frame_num and frame_den are set. Then the timing of
// those frames: a tick of half a frame, fixed, without pic_struct.
std::optional<CadenceRate> FlaggedRate(const SeqParameterSet& sps, const Cadence& cadence);
void ApplyFilmTiming(SeqParameterSet& sps, const CadenceRate& rate);

}  // namespace cadmere::detail
