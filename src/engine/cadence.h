// The cadences: a pattern of pic_struct values in display order, the
// input rates each takes and the timing it writes for each, and how the
// output, the checker and the undo know it. 5, 4, 6, 3 is one row of the
// table, and the default. Everything about a cadence is in its row; the
// code names a cadence by its CadenceId, and a name from --pulldown or
// the checker becomes one through FindCadence.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cadmere::detail {

struct CadenceRate {
  uint32_t frame_num, frame_den;  // the input's frame rate, num/den
  uint32_t num_units_in_tick, time_scale;  // the output's timing
};

// The film a cadence shows, as the fields its windows of pictures show:
// between lo and hi fields a picture, fields in every window of pictures.
struct FilmFields {
  int lo, hi, window, fields;
};

enum class CadenceId { ThreeTwo, TwoTwo, SixFour, Double, Triple, Euro };

struct Cadence {
  CadenceId id;
  const char* name;              // as --pulldown names it
  std::vector<int8_t> pattern;   // pic_struct in display order, repeated
  std::vector<CadenceRate> rates;
  const char* rates_text;        // "25 or 29.97"
  const char* suffix;            // the output's inner extension: ".pulldown", ".pulldown-64"
  const char* words;             // "3:2 pulldown", "pulldown (--pulldown 64)"
  const char* film_words;        // the film it is made from: "23.976 film", "at 25 or 29.97 fps"
  // Patterns the checker also takes for this cadence (2:2 with the bottom
  // field first).
  std::vector<std::vector<int8_t>> also_found;
  // Its ticks are the unflagged stream's, two a film frame (x264's 6:4), so
  // undoing it gives the stated rate as it stands.
  bool keeps_film_ticks;
  std::optional<FilmFields> undo;  // none: nothing to undo (2:2 shows its frames as coded)
};

// nullptr for a name not in the table.
const Cadence* FindCadence(const std::string& name);
const Cadence& CadenceOf(CadenceId id);
// The cadence whose flags a name from the checker's NameCadence shows,
// 2:3:3:2 being 3:2's; nullptr for "other" and the like.
const Cadence* CadenceOfFlags(const std::string& found_name);
// Every cadence, in the order --help lists them.
const std::vector<Cadence>& Cadences();

inline int8_t CadencePicStruct(const Cadence& c, int64_t display_position) {
  const int64_t n = int64_t(c.pattern.size());
  return c.pattern[size_t(((display_position % n) + n) % n)];
}

// The row of c whose input rate is fps within 0.001 fps; nullptr if none.
const CadenceRate* MatchRate(const Cadence& c, double fps);
// "24000/1001" or "25": how --fps writes the rate.
std::string RateArgument(const CadenceRate& r);

}  // namespace cadmere::detail
