// Two conversions at once on two threads, each with its own files and
// Frontend, come out exactly as they do one at a time. (Built with
// -fsanitize=thread this also shows any state the two share.)
#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <string>
#include <thread>
#include <utility>

#include "support/engine_outcome.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"

namespace {

using engine_test::ConvertWith;
using engine_test::Fixture;
using engine_test::Outcome;

void ExpectSame(const Outcome& got, const Outcome& alone) {
  EXPECT_EQ(got.status, alone.status);
  EXPECT_EQ(got.message, alone.message);
  EXPECT_EQ(got.statuses, alone.statuses);
  EXPECT_EQ(got.progress, alone.progress);
  EXPECT_EQ(got.warnings, alone.warnings);
  EXPECT_TRUE(got.output == alone.output) << "output of " << got.output.size() << " bytes, alone "
                                          << alone.output.size();
}

TEST(ConcurrentConversions, TwoThreadsGiveTheBytesOfTwoSeparateRuns) {
  const std::pair<const char*, const char*> pairs[] = {
      {"hrd_vbr.264", "bpyramid.264"},
      {"hrd_cbr.264", "hrd_mixed_sei.264"},
      {"field_tb.264", "sweep_mkv_hrd.264"},
      {"hrd_uneven_delays.264", "long.264"},
      {"sweep_sps_id5_hrd.264", "hrd_interlaced.264"},
      {"fps25.264", "yuv444.264"},
  };
  engine_test::TempDir dir;
  for (const auto& [first, second] : pairs) {
    const std::array<const char*, 2> inputs = {first, second};
    std::array<Outcome, 2> alone;
    for (size_t i = 0; i < 2; ++i) {
      RecordingFrontend frontend;
      alone[i] = ConvertWith(Fixture(inputs[i]), dir.File("alone.264"), frontend);
    }
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(first) + " and " + second + ", round " + std::to_string(round));
      // Each thread writes only its own slot; both are read after the joins.
      std::array<Outcome, 2> together;
      std::array<RecordingFrontend, 2> frontends;
      std::latch start(2);
      std::array<std::thread, 2> threads;
      for (size_t i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
          start.arrive_and_wait();
          together[i] = ConvertWith(Fixture(inputs[i]), dir.File("together" + std::to_string(i) + ".264"),
                                    frontends[i]);
        });
      for (std::thread& t : threads) t.join();
      for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(inputs[i]);
        ExpectSame(together[i], alone[i]);
      }
    }
  }
}

}  // namespace
