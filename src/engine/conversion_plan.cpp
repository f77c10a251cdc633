// Between the passes: the plan of every picture's pic_struct, the
// refusals whose facts pass 1 has, and the HRD delays for the new timing.
#include "engine/cadence_check.h"
#include "engine/conversion.h"

void Conversion::PlanBetweenPasses() {
  plan_ = BuildPulldownPlan(log_, *cadence_);
  if (options_.describe) {
    cadmere::StreamReport facts;
    Describe(facts);
    facts.convert = facts.undo = facts.verdict = "";
    frontend_.Facts(facts);
  }
  if (options_.undo)
    RefuseUndo();
  else
    RefuseAfterAnalysis();
  hrd_plan_ = PlanHrdTiming(hrd_log_, TimesForHrd(), *this);
  if (hrd_plan_.dpb_overflow)
    throw Refusal("The recomputed dpb_output_delay of a picture does not fit the stream's dpb_output_delay_length, "
                  "so its buffer timing cannot be kept.");
}

HrdTimes Conversion::TimesForHrd() const {
  const size_t n = size_t(log_.size());
  HrdTimes t;
  t.input_shown.resize(n);
  t.output_shown.resize(n);
  t.output_ticks.resize(n);
  t.input_ticks.resize(n);
  // The ticks shown before each display position, under the stream's own
  // pic_struct (undoing) or the planned ones (converting).
  std::vector<int64_t> before(n + 1, 0);
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  if (options_.undo) ShownPicStructs(shown, idr);
  for (size_t p = 0; p < n; ++p) {
    const size_t k = size_t(plan_.display_position[p]);
    before[k + 1] = FieldsShown(options_.undo ? shown[k] : plan_.pic_struct[p]);
  }
  for (size_t k = 0; k < n; ++k) before[k + 1] += before[k];
  for (size_t p = 0; p < n; ++p) {
    const int64_t k = plan_.display_position[p];
    // A frame of the film takes two ticks of half a frame.
    const int64_t frames = 2 * k;
    t.input_shown[p] = options_.undo ? before[size_t(k)] : frames;
    t.output_shown[p] = options_.undo ? frames : before[size_t(k)];
    t.output_ticks[p] = options_.undo ? 2 : FieldsShown(plan_.pic_struct[p]);
    t.input_ticks[p] = options_.undo ? FieldsShown(shown[size_t(k)]) : 2;
  }
  // Over one pattern: two ticks a film frame against the pattern's fields.
  const Cadence& cadence = options_.undo && undo_cadence_ ? *undo_cadence_ : *cadence_;
  int64_t film = 0, flagged = 0;
  for (int8_t pic_struct : cadence.pattern) {
    film += 2;
    flagged += FieldsShown(pic_struct);
  }
  t.input_frame_ticks = options_.undo ? flagged : film;
  t.output_frame_ticks = options_.undo ? film : flagged;
  return t;
}

