// The stretches of a stream that mixes cadences (film and video in one
// stream): where its flags follow 3:2, where two fields a picture, and so
// on, rather than one cadence with a list of breaks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cadence_check.h"

namespace cadmere::detail {

struct CadenceStretch {
  std::string name;     // as NameCadence names the flags, or "other"
  int64_t first = 0;    // display positions, from 0: the first picture
  int64_t end = 0;      // and the one after the last
  double from = 0;      // seconds from the first picture's display time
  double to = 0;        // to the display time after the stretch's last
};

// shown: every picture's pic_struct in display order; shown_at: when each
// is shown and, one more, when the last one ends, in any unit, counted
// from the first picture's; seconds_per_unit turns them into seconds.
// Each stretch is the longest run, from where the one before ends, of
// pictures that keep the field parity and one cadence's rule (its
// pic_structs and the fields every window of its pictures shows: 3:2 shows
// ten fields every four pictures, 2:2 two every picture, euro fifty every
// 24, frame doubling four, tripling six, 6:4 ten every two); runs shorter
// than four pictures or than one window, and pictures of no rule, make
// stretches of "other". Neighbouring stretches have the same name only where
// the field parity breaks between them.
std::vector<CadenceStretch> NameStretches(const std::vector<int8_t>& shown, const std::vector<int64_t>& shown_at,
                                          double seconds_per_unit);

// Whether a stream's stretches are those of one that mixes cadences, to be
// reported as its stretches rather than as one cadence with breaks: two
// cadences or more among them, no more than a quarter of its pictures in
// stretches of "other" (flags that follow no cadence at all are not a
// mix), and, where one cadence names the stream (one, as NameCadence finds
// it), fewer changes from stretch to stretch than that cadence has breaks.
// One cadence cut by edits is not a mix, even where the pieces between its
// breaks happen to follow another cadence for a while (2:2 within euro).
bool MixesCadences(const std::vector<CadenceStretch>& stretches, const CadenceFinding& one);
// The same of pictures' pic_struct values alone (display order), their
// stretches named over the fields they show.
bool MixesCadences(const std::vector<int8_t>& shown, const CadenceFinding& one);

// How a stretch's name reads: "3:2 pulldown", "two fields a picture",
// "frame doubling", "no cadence".
std::string StretchWords(const std::string& name);

}  // namespace cadmere::detail
