/*
 * Turns a finished stream report into words: one summary line, a list of reasons against the
 * stream, and a verdict that is "ok" or the first of those reasons. JudgeReport drives it all and
 * the rest are text helpers, a few of them shared through the header. It reads facts already in
 * the report and changes only the summary, reasons and verdict. Rates travel as "num/den" text in
 * lowest terms, so equal rates are equal strings, and they become numbers just for display.
 */
#include "engine/check_verdict.h"

#include <numeric>
#include <vector>

#include "engine/cadence.h"
#include "engine/timing_policy.h"

namespace cadmere::detail {

namespace {

// Compared with the report's cadence as a whole string by Flagged and Summary, so it has to match
// that text to the letter.
constexpr char kFrames[] = "frames (pic_struct 0)";

// Flags beyond frames that say pic_struct 0.
bool Flagged(const cadmere::StreamReport& r) { return r.pic_struct_present && r.cadence != kFrames; }

std::string ShownRate(const cadmere::StreamReport& r) {
  return r.fps.empty() ? "no timing" : FpsText(FractionValue(r.fps)) + " fps";
}

// The rates a cadence's output is shown at.
std::vector<std::string> OutputRates(const Cadence& c) {
  std::vector<std::string> rates;
  // A frame lasts two ticks, hence the doubled divisor: 60000 over 2 * 1001 reduces to
  // "30000/1001". The ull makes the product 64 bits wide.
  for (const CadenceRate& rate : c.rates) rates.push_back(FractionText(rate.time_scale, 2ull * rate.num_units_in_tick));
  return rates;
}

std::string OneOf(const std::vector<std::string>& fractions) {
  std::string s;
  // The last of several gets " or ", those between get a comma: three rates read "a, b or c", and
  // a single one stands bare.
  for (size_t i = 0; i < fractions.size(); ++i)
    s += (i == 0 ? "" : i + 1 == fractions.size() ? " or " : ", ") + FpsText(FractionValue(fractions[i]));
  return s + " fps";
}

bool Mixed(const cadmere::StreamReport& r) { return r.cadence == "mixed"; }

// The fields a second of a stream of mixed cadences: "59.94 fields a second".
std::string FieldRate(const cadmere::StreamReport& r) {
  // Two fields to a frame: 30000/1001 frames a second is shown as 59.94 fields.
  return r.fps.empty() ? "no timing" : FpsText(2 * FractionValue(r.fps)) + " fields a second";
}

// "pictures 96 to 185 (display order), 0:00:04.004 to 0:00:07.007".
std::string StretchPlace(const cadmere::Stretch& s) {
  // The end is exclusive: first 96 and end 186 give "pictures 96 to 185", while end 97 gives
  // "picture 96".
  const std::string pictures = s.end - s.first == 1 ? "picture " + std::to_string(s.first)
                                                    : "pictures " + std::to_string(s.first) + " to " +
                                                          std::to_string(s.end - 1);
  return pictures + " (display order), " + ClockText(s.from) + " to " + ClockText(s.to);
}

// Where the flags break and which pictures have none.
void FlagReasons(const cadmere::StreamReport& r, std::vector<std::string>& reasons) {
  if (r.cadence == "other") reasons.push_back("the flags follow no pulldown cadence");
  // cadence_break_seconds runs parallel to cadence_breaks and needs an entry for each break.
  for (size_t i = 0; i < r.cadence_breaks.size(); ++i)
    reasons.push_back((Mixed(r) ? "the field parity breaks at picture " : "the cadence breaks at picture ") +
                      std::to_string(r.cadence_breaks[i]) + " (display order) at " +
                      ClockText(r.cadence_break_seconds[i]));
  if (r.pictures_without_flags > 0)
    reasons.push_back(std::to_string(r.pictures_without_flags) +
                      (r.pictures_without_flags == 1 ? " picture carries" : " pictures carry") +
                      " no pic_struct, the first picture " + std::to_string(r.first_without_flags) +
                      " (display order) at " + ClockText(r.first_without_flags_seconds));
}

std::string Summary(const cadmere::StreamReport& r) {
  if (!r.pic_struct_present) return "Not flagged, " + ShownRate(r) + ", " + r.field_order;
  if (r.cadence == kFrames) return "Frames (pic_struct 0), " + ShownRate(r);
  if (r.cadence == "other") return "Flagged, following no cadence, " + ShownRate(r);
  const size_t breaks = r.cadence_breaks.size();
  const std::string broken =
      breaks == 0 ? std::string("no break") : std::to_string(breaks) + (breaks == 1 ? " break" : " breaks");
  if (Mixed(r))
    return "Flagged for " + CadenceWords(r.cadence) + ", " + FieldRate(r) + ", " +
           std::to_string(r.stretches.size()) + " stretches, " + broken;
  return "Flagged for " + CadenceWords(r.cadence) + ", " + ShownRate(r) + ", " + broken;
}

}  // namespace

std::string FractionText(uint64_t num, uint64_t den) {
  // An empty result stands for "no timing" wherever a rate is shown; it also keeps a zero divisor
  // out of the text.
  if (num == 0 || den == 0) return "";
  const uint64_t g = std::gcd(num, den);
  return std::to_string(num / g) + "/" + std::to_string(den / g);
}

double FractionValue(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  // Both sides of the slash must hold text, as std::stod throws on an empty string.
  if (slash == std::string::npos || slash == 0 || slash + 1 == fraction.size()) return 0;
  const double den = std::stod(fraction.substr(slash + 1));
  return den > 0 ? std::stod(fraction.substr(0, slash)) / den : 0;
}

std::string CadenceWords(const std::string& cadence) {
  // The cadence table has the first say; the names below are reached only when it has no entry.
  if (const Cadence* c = FindCadence(cadence)) return c->words;
  if (cadence == "2332") return "2:3:3:2 pulldown";
  if (cadence == "film") return "film (no flags)";
  if (cadence == "mixed") return "film and video mixed";
  return "pulldown (--pulldown " + cadence + ")";
}

void JudgeReport(cadmere::StreamReport& r, const std::string& expect) {
  std::vector<std::string>& reasons = r.reasons;
  // Cleared first, so that judging a report again does not add to the earlier reasons.
  reasons.clear();
  r.summary.clear();
  if (!r.error.empty()) {
    reasons.push_back(r.error);
  } else if ((r.kind != "h264" && r.container_track == 0) || r.pictures == 0) {
    // The summary stays empty here, and the report's own text on converting is the one reason.
    reasons.push_back(r.convert);
  } else {
    r.summary = Summary(r);
    if (!r.timing_info_present)
      reasons.push_back("no VUI timing: the stream states no frame rate");
    else if (!r.fixed_frame_rate_flag)
      reasons.push_back("the frame rate is not marked fixed (fixed_frame_rate_flag 0)");
    if (expect.empty()) {
      if (Flagged(r)) FlagReasons(r, reasons);
    } else if (expect == "film") {
      if (r.field_pictures) reasons.push_back("coded as field pictures, not progressive frames");
      if (Flagged(r)) reasons.push_back("flagged for " + CadenceWords(r.cadence) + ", not film");
      // Compared as text, which relies on lowest terms: "48000/2002" would not pass for
      // 24000/1001.
      if (!r.fps.empty() && r.fps != "24000/1001" && r.fps != "24/1")
        reasons.push_back("shown at " + ShownRate(r) + ", not 23.976 or 24 fps");
    } else if (const Cadence* c = FindCadence(expect)) {
      if (!Flagged(r))
        reasons.push_back("not flagged for pulldown");
      else if (r.cadence != expect)
        reasons.push_back("flagged for " + CadenceWords(r.cadence) + ", not for " + CadenceWords(expect));
      // Of a mix, each stretch that is not of the cadence expected.
      for (const cadmere::Stretch& s : r.stretches)
        if (s.name != expect)
          reasons.push_back(StretchPlace(s) + ", " +
                            (s.name == "other" ? "following no cadence" : "flagged " + s.name + " (" + s.words + ")") +
                            ", not for " + CadenceWords(expect));
      const std::vector<std::string> rates = OutputRates(*c);
      bool rate_found = false;
      // Matching any one of the cadence's rates is enough.
      for (const std::string& rate : rates) rate_found = rate_found || rate == r.fps;
      if (!r.fps.empty() && !rate_found) reasons.push_back("shown at " + ShownRate(r) + ", not " + OneOf(rates));
      // Added after the mismatches with the expected cadence, so those come ahead of breaks in the
      // verdict.
      if (Flagged(r)) FlagReasons(r, reasons);
    } else {
      reasons.push_back("--expect " + expect + ": there is no such cadence");
    }
  }
  // The order of the checks above decides the verdict: a stream with no VUI timing and a cadence
  // break gets the timing reason, and the break is found only in the list.
  r.verdict = reasons.empty() ? "ok" : reasons.front();
}

}  // namespace cadmere::detail
