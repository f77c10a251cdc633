// What a stream's own pic_struct values show, in display order.
#pragma once
#include <cstdint>
#include <vector>

// Fields (or frame repeats counted in fields) shown for a pic_struct:
// H.264's DeltaTfiDivisor (Table E-6); 0 for a reserved value.
int FieldsShown(int pic_struct);

// Within every run that starts at an IDR picture, every four consecutive
// pictures show ten fields with pic_struct 3 to 6 only: 23.976 film as
// 3:2 (or 2:3:3:2) pulldown. idr marks the first picture of each run.
// Returns -1 when it holds, else the display position of the last picture
// of the first window that fails (or of the first picture outside 3 to 6).
int64_t FirstBreakOfFilm(const std::vector<int8_t>& pic_struct, const std::vector<uint8_t>& idr);
