// Timestamps files of format v2 as mkvextract, x264 and scripts write them,
// and the errors of the others.
#include "drivers/timestamps_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cadmere::detail;

namespace {

using Ticks = std::vector<int64_t>;

// The expected ticks are nanoseconds while the text holds milliseconds, so a 42 in the text stands
// as 42000000 here.
struct Case {
  const char* what;
  std::string text;
  Ticks nanoseconds;
};

// The times are kept in file order, with no sorting and no demand that they rise: one case starts
// at -8 ms and later steps from 41.708333 ms down to 1e-6 ms, which is 1 ns. Digits beyond the
// nanosecond are rounded, not cut: 41.7083335 ms is 41708333.5 ns and gives 41708334, while
// 41.70833349 gives 41708333.
TEST(ParseTimestampsFile, ReadsTheTimes) {
  const Case cases[] = {
      {"whole milliseconds", "# timestamp format v2\n0\n42\n83\n", {0, 42000000, 83000000}},
      {"the older header and six decimals", "# timecode format v2\n0.000000\n41.708333\n83.416667\n",
       {0, 41708333, 83416667}},
      {"comments, blank lines, CRLF, spaces, a BOM", "\xEF\xBB\xBF# timestamp format v2\r\n\r\n# pictures\r\n"
       "  0 \r\n\t41.7\r\n", {0, 41700000}},
      {"the header's words spaced and cased", "#Timestamp   Format V2\n5\n", {5000000}},
      {"more decimals than nanoseconds, rounded", "# timestamp format v2\n41.7083335\n41.70833349\n",
       {41708334, 41708333}},
      {"signs, bare decimals, exponents", "# timestamp format v2\n-8\n+.5\n4.1708333e+01\n1e-6\n5.\n",
       {-8000000, 500000, 41708333, 1, 5000000}},
      {"no last newline", "# timestamp format v2\n0\n33", {0, 33000000}},
      {"a header alone", "# timestamp format v2\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TimestampsFile f = ParseTimestampsFile(c.text);
    // The message dereferences the error, which is sound because it is evaluated only when the
    // assertion fails, that is, when an error is present.
    ASSERT_FALSE(f.error) << TimestampsErrorText(*f.error);
    EXPECT_EQ(f.times.ticks, c.nanoseconds);
    // Checked for the header alone as well, so the scale is set even when no time follows.
    EXPECT_EQ(f.times.ticks_per_second, 1000000000);
  }
}

struct ErrorCase {
  const char* what;
  std::string text;
  std::string error;
};

TEST(ParseTimestampsFile, SaysWhereAndWhatItFound) {
  const ErrorCase cases[] = {
      {"no header", "0\n42\n", "line 1: expected \"# timestamp format v2\", found \"0\"."},
      {"an empty file", "", "line 1: expected \"# timestamp format v2\", found an empty line."},
      {"format v1", "# timecode format v1\nAssume 23.976\n",
       "line 1: found \"# timecode format v1\": only format v2 is read, one time in milliseconds a line."},
      {"format v4", "# timestamp format v4\n0\n",
       "line 1: found \"# timestamp format v4\": only format v2 is read, one time in milliseconds a line."},
      {"a word", "# timestamp format v2\n0\n\n4x2\n", "line 4: expected a time in milliseconds, found \"4x2\"."},
      {"two times on a line", "# timestamp format v2\n0 42\n",
       "line 2: expected a time in milliseconds, found \"0 42\"."},
      {"a comment after the time", "# timestamp format v2\n0 # first\n",
       "line 2: expected a time in milliseconds, found \"0 # first\"."},
      {"a sign alone", "# timestamp format v2\n-\n", "line 2: expected a time in milliseconds, found \"-\"."},
      {"an exponent without digits", "# timestamp format v2\n1e\n",
       "line 2: expected a time in milliseconds, found \"1e\"."},
      {"too large", "# timestamp format v2\n1e30\n",
       "line 2: the time \"1e30\" is too large (milliseconds are expected)."},
      {"a long line shortened", "# timestamp format v2\n" + std::string(70, 'x') + "\n",
       "line 2: expected a time in milliseconds, found \"" + std::string(60, 'x') + "...\"."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TimestampsFile f = ParseTimestampsFile(c.text);
    // Has to stop the test here, since the next line dereferences the error.
    ASSERT_TRUE(f.error);
    EXPECT_EQ(TimestampsErrorText(*f.error), c.error);
    EXPECT_TRUE(f.times.ticks.empty());
  }
}

// Written as x264 writes them, and read back the same.
TEST(TimestampsFileText, WritesMillisecondsToTheNanosecond) {
  // One step is 1001/24000 s, or 41.708333... ms; two are 83.41666..., written rounded up as
  // 83.416667.
  const PresentationTimes film{{0, 1001, 2002, 3003}, 24000};
  const std::string text = TimestampsFileText(film);
  EXPECT_EQ(text, "# timestamp format v2\n0.000000\n41.708333\n83.416667\n125.125000\n");
  const TimestampsFile back = ParseTimestampsFile(text);
  ASSERT_FALSE(back.error);
  // The times come back in nanoseconds, not in the 24000 ticks per second they were written from.
  EXPECT_EQ(back.times.ticks, Ticks({0, 41708333, 83416667, 125125000}));
  // For -1 ns the whole milliseconds are 0, so the sign has to be written separately from them.
  EXPECT_EQ(TimestampsFileText({{-8000000, -1, 5}, 1000000000}),
            "# timestamp format v2\n-8.000000\n-0.000001\n0.000005\n");
  EXPECT_EQ(TimestampsFileText({{}, 1000}), "# timestamp format v2\n");
}

}  // namespace
