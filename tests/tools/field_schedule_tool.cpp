// The fields a timestamps file gives a stream's pictures:
//   cadmere_field_schedule TIMESTAMPS_FILE PICTURES
// prints "first_field pic_struct fields" for every picture in display
// order, then "total N"; a file that cannot be read or scheduled gives its
// error on stderr and exit status 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "drivers/timestamps_file.h"
#include "engine/field_schedule.h"

using namespace cadmere::detail;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cadmere_field_schedule TIMESTAMPS_FILE PICTURES\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "Cannot open " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const TimestampsFile file = ParseTimestampsFile(text.str());
  if (file.error) {
    std::cerr << argv[1] << ": " << TimestampsErrorText(*file.error) << "\n";
    return 1;
  }
  const FieldScheduleResult r = ScheduleFields(file.times, std::atoll(argv[2]));
  if (r.refusal) {
    std::cerr << ScheduleRefusalText(*r.refusal) << "\n";
    return 1;
  }
  for (size_t k = 0; k < r.schedule.pic_struct.size(); ++k)
    std::printf("%lld %d %lld\n", static_cast<long long>(r.schedule.first_field[k]), r.schedule.pic_struct[k],
                static_cast<long long>(r.schedule.fields[k]));
  std::printf("total %lld\n", static_cast<long long>(r.schedule.total_fields));
  return 0;
}
