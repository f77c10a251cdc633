// A timestamps file read and scheduled as the hybrid conversion does: the
// text (whose times must write out and read back the same), then its
// times for as many pictures as it gives (one more or fewer by the last
// byte). A schedule must put every picture on a pic_struct of 3 to 8
// whose field parity follows from the one before, two fields or more
// after it, and the stretches named over it must cover every picture
// once.
#include <cstdint>
#include <string_view>

#include "drivers/timestamps_file.h"
#include "engine/cadence_check.h"
#include "engine/cadence_stretches.h"
#include "engine/field_schedule.h"
#include "fuzz_units.h"

using namespace cadmere::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TimestampsFile file = ParseTimestampsFile(text);
  if (file.error) {
    Check(file.error->line >= 1 && !TimestampsErrorText(*file.error).empty(), "an error without its line");
    return 0;
  }
  // Written out as --timecodes-out would, the times read back the same.
  const TimestampsFile back = ParseTimestampsFile(TimestampsFileText(file.times));
  Check(!back.error && back.times.ticks == file.times.ticks, "times that do not read back as written");
  const int64_t n = int64_t(file.times.ticks.size());
  const int64_t pictures = size ? n + int64_t(data[size - 1] % 3) - 1 : n;
  const FieldScheduleResult r = ScheduleFields(file.times, pictures);
  if (r.refusal) {
    Check(!ScheduleRefusalText(*r.refusal).empty(), "a refusal without its text");
    Check(r.schedule.pic_struct.empty(), "a refusal with a schedule");
    return 0;
  }
  const FieldSchedule& s = r.schedule;
  Check(int64_t(s.pic_struct.size()) == n && s.first_field.size() == s.pic_struct.size() &&
            s.fields.size() == s.pic_struct.size(),
        "a schedule of another count");
  std::vector<int64_t> at;
  for (int64_t k = 0; k < n; ++k) {
    const int v = s.pic_struct[size_t(k)];
    const int64_t start = s.first_field[size_t(k)];
    const int64_t next = k + 1 < n ? s.first_field[size_t(k + 1)] : s.total_fields;
    Check(v >= 3 && v <= 8, "a pic_struct outside 3 to 8");
    Check(next - start == s.fields[size_t(k)] && s.fields[size_t(k)] >= 2, "a picture of fewer than two fields");
    Check(k > 0 || start == 0, "the first picture after field 0");
    if (v <= 6) Check((v == 3 || v == 5) == (start % 2 == 0), "a first field of the wrong parity");
    Check(FieldsShown(v) == s.fields[size_t(k)] || !s.fields_as_shown, "fields shown unlike the gaps");
    at.push_back(start);
  }
  at.push_back(s.total_fields);
  const std::vector<CadenceStretch> stretches = NameStretches(s.pic_struct, at, 1001.0 / 60000.0);
  int64_t covered = 0;
  for (const CadenceStretch& c : stretches) {
    Check(c.first == covered && c.end > c.first, "stretches that leave a gap or overlap");
    covered = c.end;
  }
  Check(covered == n, "stretches that do not cover every picture");
  return 0;
}
