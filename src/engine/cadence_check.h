// What a stream's own pic_struct values show, in display order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cadence.h"

// Fields (or frame repeats counted in fields) shown for a pic_struct:
// H.264's DeltaTfiDivisor (Table E-6); 0 for a reserved value.
int FieldsShown(int pic_struct);

// Within every run that starts at an IDR picture (idr marks the first
// picture of each run), every picture has a pic_struct from lo to hi and
// every window consecutive pictures show fields fields: with 3 to 6, 4 and
// 10, 23.976 film as 3:2 (or 2:3:3:2) pulldown. Returns -1 when it holds,
// else the display position of the first picture outside lo to hi or of the
// last picture of the first window that fails.
int64_t FirstBreakOfPattern(const std::vector<int8_t>& pic_struct, const std::vector<uint8_t>& idr, int lo, int hi,
                            int window, int fields);
inline int64_t FirstBreakOfFilm(const std::vector<int8_t>& pic_struct, const std::vector<uint8_t>& idr) {
  return FirstBreakOfPattern(pic_struct, idr, 3, 6, 4, 10);
}

// The cadence of the table that a stream's own flags follow, in display
// order; nullptr when none does, with lost the display position where the
// 3:2 pattern is lost.
const Cadence* ShownCadence(const std::vector<int8_t>& shown, const std::vector<uint8_t>& idr, int64_t& lost);

// The cadence a stream's flags follow, as --pulldown names them ("2332"
// for 2:3:3:2, "frames (pic_struct 0)" when every picture that has a
// pic_struct says 0, "other" when no pattern covers all but a quarter of the
// pictures), with every picture, in display order, that does not continue
// it or the field parity (for "other": the field parity alone). shown
// holds the pic_struct of each picture, or a negative value for none.
struct CadenceFinding {
  std::string name;
  std::vector<int64_t> breaks;
};
CadenceFinding NameCadence(const std::vector<int8_t>& shown);
