// The times of the output's pictures in a container's or a media
// framework's time base, from the PictureOut that StreamOutput::UnitDone
// gives beside their units: what a muxer or a pipeline element stamps on
// each picture so that players show it on its fields' times.
//
// A picture's PTS is when its first field is shown: the fields shown before
// it in display order, at the output's clock tick (1001/60000 s for 3:2 at
// 29.97; 1/50 s for 2:2 at 25), computed exactly and rounded once, so that
// no rounding adds up over a long stream. Its duration is the fields it
// shows, the difference of two such times. Its DTS comes from the stream's
// HRD removal times where they were recomputed; else it is spaced as a
// decoder's output process allows, each before its picture's PTS and none
// repeated.
#pragma once
#include <cstdint>
#include <map>

#include "cadmere/stream.h"

namespace cadmere {

// A picture's times, in units of 1/timescale seconds.
struct PictureTimes {
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
};

// The time of ticks clock ticks of num_units_in_tick / time_scale seconds,
// in units of 1/timescale seconds, rounded to the nearest (halves up);
// negative ticks give times before 0. 0 without a tick.
CADMERE_API int64_t TickTime(int64_t ticks, uint32_t num_units_in_tick, uint32_t time_scale, int64_t timescale);

// The times of one picture whose decode time is decode_ticks clock ticks
// on the same clock as its shown_ticks, start being the time of tick 0.
CADMERE_API PictureTimes TimesOf(const PictureOut& picture, int64_t decode_ticks, int64_t timescale, int64_t start = 0);

// The decode times of a stream's pictures, given to it in decode order (as
// UnitDone brings them). With HRD a picture is decoded its
// dpb_output_delay before it is shown; without, the picture decoded n-th
// is decoded when the picture at display position n - reorder is shown
// (a frame of two ticks each before the first). The first DTS is start:
// where the first picture is decoded before it is shown, every PTS comes
// that much later.
class CADMERE_API PictureClock {
 public:
  explicit PictureClock(int64_t timescale, int64_t start = 0) : timescale_(timescale), start_(start) {}
  PictureTimes Next(const PictureOut& picture);

 private:
  int64_t timescale_, start_;
  bool started_ = false;
  int64_t lead_ticks_ = 0;   // ticks that every time is moved on by
  int64_t last_decode_ = 0;  // the previous picture's decode ticks
  std::map<int64_t, int64_t> shown_;  // shown_ticks by display position, of those still needed
};

}  // namespace cadmere
