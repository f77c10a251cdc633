// Film and video in one stream: the fields of 59.94 fields a second
// (1001/60000 s each) that every picture is shown on, from the times the
// pictures are presented at. A stretch of 23.976 film comes out as 3:2
// (5, 4, 6, 3 from its first picture), a stretch of 29.97 video as two
// fields a picture, and any mix of them with every picture's first field
// on the field nearest its time and the field parity unbroken.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cadmere::detail {

// The presentation time of every picture, in display order, in ticks of
// 1/ticks_per_second seconds (1000 for whole milliseconds, 90000 for a
// transport stream's clock, 1000000000 for a timestamps file read to the
// nanosecond; positive).
struct PresentationTimes {
  std::vector<int64_t> ticks;
  int64_t ticks_per_second = 1000;
};

// Where the fields go, per picture in display order. Field 0 is the first
// picture's first field, a top field; field f is a top field where f is
// even.
struct FieldSchedule {
  std::vector<int64_t> first_field;  // the field each picture is shown from
  std::vector<int8_t> pic_struct;    // 3 to 8 (H.264 Table E-3)
  // Fields from a picture's first field to the next picture's (to the end,
  // for the last picture): what the picture takes in the output's timing.
  // Equal to the fields its pic_struct shows except where a picture lasts
  // five fields or more than six, which no pic_struct says: it is shown
  // for four or six and the next picture still starts on its own field.
  std::vector<int64_t> fields;
  int64_t total_fields = 0;  // fields the whole lasts
  // Every picture's pic_struct shows just the fields up to the next
  // picture, so the output's timing can be marked fixed.
  bool fields_as_shown = true;
};

// Why a list of times cannot be scheduled.
struct ScheduleRefusal {
  enum class Kind { kCount, kBackwards, kTooShort, kTooFast };
  Kind kind = Kind::kCount;
  int64_t times = 0;     // kCount: the times given
  int64_t pictures = 0;  // kCount: the pictures the stream has
  int64_t picture = 0;   // the others: in display order, from 0
  // kBackwards, kTooShort: the picture's time and the next one's; kTooFast:
  // the time of since and of picture; in ticks.
  int64_t from = 0;
  int64_t to = 0;
  int64_t ticks_per_second = 1000;
  // kTooFast: the last picture before picture that is on its own nearest
  // field, and how late picture would be shown, in milliseconds.
  int64_t since = 0;
  double late_ms = 0;
};

struct FieldScheduleResult {
  FieldSchedule schedule;
  std::optional<ScheduleRefusal> refusal;
};

// The schedule of pictures pictures shown at times. Refused: times that
// are more or fewer than the pictures, that go backwards, or two times
// closer than two fields less a millisecond (faster than 29.97 pictures a
// second: one picture would have a single field), or times that two
// fields a picture cannot keep up with, so that a picture would be shown
// more than a field after its time (pictures that come faster than 29.97 a
// second for long, each shorter than two fields by less than a
// millisecond: 30 a second). Rules:
// - a picture's first field is the field nearest its time, reckoned from
//   the first picture's; within a millisecond of halfway between two
//   fields, the later one (whole-millisecond times of 23.976 film fall
//   there every other picture);
// - it is shown until the next picture's first field, at least two
//   fields: where the nearest field is sooner, the picture starts two
//   fields after the one before (no more than a field after its time);
//   the last picture lasts as long as the one before it;
// - 2 fields are pic_struct 3 or 4 and 3 are 5 or 6, the first field's
//   parity deciding which; 4 fields are frame doubling (7) and 6 frame
//   tripling (8), which show a frame and keep the parity as an even count
//   of fields does; 5 fields are shown as 4 or 6, the nearer to how long
//   the picture lasts (6 within a millisecond of halfway), more than 6 as
//   6; the next picture still starts on its own field.
FieldScheduleResult ScheduleFields(const PresentationTimes& times, int64_t pictures);

// The refusal of times that are more or fewer than the pictures alone: a
// conversion that reads its input once schedules the times before the
// first picture (ScheduleFields with their own count) and counts the
// pictures as they come.
std::optional<ScheduleRefusal> CountRefusal(const PresentationTimes& times, int64_t pictures);

// The refusal's text: what was found, and what to do.
std::string ScheduleRefusalText(const ScheduleRefusal& r);

// The field nearest a time of ticks after the first picture's, with the
// tie rule above; ticks must not be negative.
int64_t NearestField(int64_t ticks, int64_t ticks_per_second);

}  // namespace cadmere::detail
