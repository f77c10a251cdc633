// What a stream's own pic_struct values show, in display order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cadence.h"

namespace cadmere::detail {

// Fields (or frame repeats counted in fields) shown for a pic_struct:
// H.264's DeltaTfiDivisor (Table E-6); 0 for a reserved value.
int FieldsShown(int pic_struct);

// Every picture has a pic_struct from lo to hi and every window
// consecutive pictures show fields fields: with 3 to 6, 4 and 10, 23.976
// film as 3:2 (or 2:3:3:2) pulldown. The windows run on across IDR pictures
// (idr marks them), as the cadence does when it is flagged; an IDR picture
// starts them afresh (files joined one after the other) only where the run
// before it or the one it starts holds at least window pictures, checked
// on its own: never between the pictures of an all-intra stream. Returns
// -1 when it holds, else the display position of the first picture outside
// lo to hi or of the last picture of the first window that fails.
int64_t FirstBreakOfPattern(const std::vector<int8_t>& pic_struct, const std::vector<uint8_t>& idr, int lo, int hi,
                            int window, int fields);

// The display positions of the pictures whose first field has the parity
// of the field shown before it (two top fields, or two bottom fields, one
// after the other); pictures without a field parity (frames, no
// pic_struct) break nothing.
std::vector<int64_t> ParityBreaks(const std::vector<int8_t>& shown);

// The cadence a stream's flags follow, as --pulldown names them ("2332"
// for 2:3:3:2, "frames (pic_struct 0)" when every picture that has a
// pic_struct says 0, "other" when no pattern covers all but a quarter of the
// pictures), with every picture, in display order, that does not continue
// it or the field parity (for "other": the field parity alone). shown
// holds the pic_struct of each picture, or a negative value for none; idr
// marks the IDR pictures. The --check flags line, the refusal of a flagged
// stream and the verdict of undoing it all take this one finding.
struct CadenceFinding {
  std::string name;
  std::vector<int64_t> breaks;
  // The cadence whose film --undo gives back (3:2 for 2332): the one named,
  // where it holds throughout but where an IDR picture starts it afresh;
  // nullptr when none does.
  const Cadence* film = nullptr;
  // Without film: the display position where the flags first fail the
  // pattern of the cadence named (3:2 for any other name), -1 when no
  // picture does (too few of them to tell); the pattern's bounds and window.
  int64_t lost = -1;
  int lo = 3, hi = 6, window = 4, fields = 10;
};
CadenceFinding NameCadence(const std::vector<int8_t>& shown, const std::vector<uint8_t>& idr);

}  // namespace cadmere::detail
