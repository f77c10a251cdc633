/*
 * Drives ReportWarning and ReportAllocFailure against a recording test front end and checks which
 * texts reach the user and which are held back. A report is formatted, its hash looked up among
 * the silenced ones, and if it is shown, the question is appended and the front end's answer
 * decides what later reports do. The answers queued in Frontend and the list in Warnings are
 * global state that lasts across calls, so each case has to begin from ResetForTest and queue its
 * answers before it reports.
 */
#include "engine/warning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/frontend.h"
#include "support/test_frontend.h"

namespace {

// Spelled out here instead of taken from the engine's constant, so that a change of wording there
// fails a test. The leading newline leaves an empty line after a message that ends in one, and
// merely ends the line of a message that does not.
const std::string kQuestion =
    "\nHit Yes to continue notifying this specific error type; hit No to disable it.\n"
    "Hit Cancel to suppress all further errors.";

class WarningTest : public ::testing::Test {
 protected:
  // Runs before each test; without it, texts silenced or answers queued by one test would change
  // what the next one sees.
  void SetUp() override { ResetForTest(); }
};

TEST_F(WarningTest, QuestionIsTheFixedText) {
  EXPECT_EQ(std::string(kWarningQuestion), kQuestion);
  EXPECT_EQ(kQuestion.size(), 121u);
}

// The hash starts at 5381 and each byte makes it hash * 33 + byte: "a" gives 5381 * 33 + 97 =
// 177670. Byte 0xff adds 255 for 177828; read as a signed char it would subtract 1 and give
// 177572.
TEST_F(WarningTest, HashIsDjb2OverUnsignedBytes) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"", 5381u},
      {"a", 177670u},
      {"\xff", 177828u},  // bytes count as 0..255, not as negative chars
      {"hello", 261238937u},
      {"data partitioning not implemented\n", 2845816294u},  // wraps modulo 2^32
  };
  for (const Case& c : cases) EXPECT_EQ(HashText(c.text), c.hash) << c.text;
}

TEST_F(WarningTest, ShowsTheFormattedTextWithTheQuestion) {
  ReportWarning("Found NALU type %d, len %d undefined, ignore NALU, moving on\n", 14, 20);
  ASSERT_EQ(Frontend.warnings.size(), 1u);
  EXPECT_EQ(Frontend.warnings[0], "Found NALU type 14, len 20 undefined, ignore NALU, moving on\n" + kQuestion);

  ResetForTest();
  ReportWarning("data partitioning not implemented\n");
  ASSERT_EQ(Frontend.warnings.size(), 1u);
  // The message, an empty line, then the two lines of the question.
  EXPECT_EQ(Frontend.warnings[0],
            "data partitioning not implemented\n\nHit Yes to continue notifying this specific error type; "
            "hit No to disable it.\nHit Cancel to suppress all further errors.");
}

TEST_F(WarningTest, EmptyTextStillShowsTheQuestion) {
  ReportWarning("%s", "");
  ASSERT_EQ(Frontend.warnings.size(), 1u);
  EXPECT_EQ(Frontend.warnings[0], kQuestion);
  // Answered No, the empty text is silenced like any other.
  ResetForTest();
  Frontend.answers = {kAnswerNo};
  ReportWarning("%s", "");
  ReportWarning("%s", "");
  EXPECT_EQ(Frontend.warnings.size(), 1u);
}

TEST_F(WarningTest, AnswersSteerWhatIsShownLater) {
  // Each step reports one text; shown tells whether a box appeared.
  struct Step {
    const char* text;
    bool shown;
  };
  struct Case {
    const char* what;
    // Used up in order, one for each warning shown; a silenced report takes none. Once they run
    // out the default answer applies, which is why B, answered by it, shows twice in the second
    // case.
    std::vector<WarningAnswer> answers;
    std::vector<Step> steps;
  } cases[] = {
      {"Yes keeps showing the text", {kAnswerYes, kAnswerYes}, {{"A", true}, {"A", true}, {"A", true}}},
      {"No silences that exact text only",
       {kAnswerNo},
       {{"A", true}, {"A", false}, {"B", true}, {"A", false}, {"B", true}}},
      {"Cancel silences every further warning", {kAnswerCancel}, {{"A", true}, {"A", false}, {"B", false}}},
      {"Yes then No", {kAnswerYes, kAnswerNo}, {{"A", true}, {"A", true}, {"A", false}}},
      {"No to one, Cancel later", {kAnswerNo, kAnswerCancel}, {{"A", true}, {"B", true}, {"C", false}, {"A", false}}},
      {"colliding texts are silenced together", {kAnswerNo}, {{"Aa", true}, {"B@", false}, {"Ab", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForTest();
    Frontend.answers.assign(c.answers.begin(), c.answers.end());
    for (const Step& s : c.steps) {
      const size_t before = Frontend.warnings.size();
      ReportWarning("%s", s.text);
      EXPECT_EQ(Frontend.warnings.size() - before, s.shown ? 1u : 0u) << s.text;
      // The size check keeps a failed expectation from comparing an older warning, or calling
      // back() on an empty list.
      if (s.shown && Frontend.warnings.size() > before) {
        EXPECT_EQ(Frontend.warnings.back(), s.text + kQuestion);
      }
    }
  }
}

// Silencing goes by the formatted text, not the format string: len 21 shows although len 20 was
// answered No.
TEST_F(WarningTest, TextsDifferingInAnArgumentAreSilencedApart) {
  Frontend.answers = {kAnswerNo};
  const char* format = "Found NALU type %d, len %d undefined, ignore NALU, moving on\n";
  ReportWarning(format, 14, 20);
  ReportWarning(format, 14, 20);
  ReportWarning(format, 14, 21);
  ASSERT_EQ(WarningMessages().size(), 2u);
  EXPECT_EQ(WarningMessages()[1], "Found NALU type 14, len 21 undefined, ignore NALU, moving on\n");
  // The hash kept is the message's, without the question.
  ASSERT_EQ(Warnings.SuppressedCount, 1);
  EXPECT_EQ(Warnings.SuppressedHashes[0], HashText("Found NALU type 14, len 20 undefined, ignore NALU, moving on\n"));
}

TEST_F(WarningTest, SuppressionListHolds255Texts) {
  Frontend.default_answer = kAnswerNo;
  // The numbers give 255 different hashes, as digits differ by less than the multiplier 33, so
  // each text takes a slot of its own.
  for (int i = 0; i < 255; ++i) ReportWarning("text %d", i);
  EXPECT_EQ(Frontend.warnings.size(), 255u);
  EXPECT_EQ(Warnings.SuppressedCount, 255);

  // The 256th text answered No is not stored: it shows again next time.
  ReportWarning("text %d", 255);
  ReportWarning("text %d", 255);
  EXPECT_EQ(Frontend.warnings.size(), 257u);
  EXPECT_EQ(Warnings.SuppressedCount, 255);

  // The first 255 stay silenced.
  for (int i = 0; i < 255; ++i) ReportWarning("text %d", i);
  EXPECT_EQ(Frontend.warnings.size(), 257u);
}

TEST_F(WarningTest, LongTextIsBounded) {
  const std::string long_text(5000, 'x');
  ReportWarning("%s", long_text.c_str());
  ASSERT_EQ(Frontend.warnings.size(), 1u);
  const std::string& shown = Frontend.warnings[0];
  // The message is what gets cut to fit the buffer, keeping its beginning; more than 800 of its
  // characters must survive beside the 121 of the question.
  EXPECT_LT(shown.size(), size_t(kWarningTextSize));
  ASSERT_GT(shown.size(), kQuestion.size());
  EXPECT_EQ(shown.substr(shown.size() - kQuestion.size()), kQuestion);  // the question stays whole
  EXPECT_EQ(shown.substr(0, shown.size() - kQuestion.size()), long_text.substr(0, shown.size() - kQuestion.size()));
  EXPECT_GT(shown.size() - kQuestion.size(), 800u);

  // The same long text answered No is silenced.
  ResetForTest();
  Frontend.answers = {kAnswerNo};
  ReportWarning("%s", long_text.c_str());
  ReportWarning("%s", long_text.c_str());
  EXPECT_EQ(Frontend.warnings.size(), 1u);
}

TEST_F(WarningTest, AllocFailureUsesTheFixedFormat) {
  ReportAllocFailure("AllocSPS: SPS");
  ReportAllocFailure("AllocPPS: slice_group_id");
  EXPECT_EQ(WarningMessages(),
            (std::vector<std::string>{"Could not allocate memory: AllocSPS: SPS",
                                      "Could not allocate memory: AllocPPS: slice_group_id"}));
}

}  // namespace
