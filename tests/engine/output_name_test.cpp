/*
 * Runs a table of input names through MakeOutputFileName and compares each whole result with the
 * expected name.
 */
#include <gtest/gtest.h>

#include "engine/conversion.h"

// Only a dot after the last separator starts an extension, so "/a.b/c.d/e" keeps its dots and just
// gains ".pulldown.264".
TEST(OutputName, ReplacesTheFileNamesLastExtension) {
  struct Case {
    const char* input;
    // Decides whether a backslash separates directories; a slash does either way. With false,
    // "a.b\c" is one file name whose extension is "b\c", giving "a.pulldown.264".
    bool windows;
    const char* output;
  } cases[] = {
      {"D:\\clips\\movie.264", true, "D:\\clips\\movie.pulldown.264"},
      {"D:\\clips\\movie.x.264", true, "D:\\clips\\movie.x.pulldown.264"},
      {"D:\\clips.old\\stream", true, "D:\\clips.old\\stream.pulldown.264"},
      {"D:/clips.old/stream", true, "D:/clips.old/stream.pulldown.264"},
      {"a.b\\c", true, "a.b\\c.pulldown.264"},
      {"a.b\\c", false, "a.pulldown.264"},
      {"/home/u/clips.old/stream", false, "/home/u/clips.old/stream.pulldown.264"},
      {"/home/u/movie.h264", false, "/home/u/movie.pulldown.264"},
      {"movie", false, "movie.pulldown.264"},
      {"./movie", false, "./movie.pulldown.264"},
      {"../clips/movie", false, "../clips/movie.pulldown.264"},
      {"/a.b/c.d/e", false, "/a.b/c.d/e.pulldown.264"},
      {"/a.b/c.d/e.f", false, "/a.b/c.d/e.pulldown.264"},
      {"movie.", false, "movie.pulldown.264"},
      {"D:\\x.y/z", true, "D:\\x.y/z.pulldown.264"},
      {"D:/x.y\\z", true, "D:/x.y\\z.pulldown.264"},
      {"D:\\x.y\\z.264", true, "D:\\x.y\\z.pulldown.264"},
      {"", false, ".pulldown.264"},
  };
  // A mismatch prints its input and the remaining rows still run.
  for (const Case& c : cases) EXPECT_EQ(MakeOutputFileName(c.input, c.windows), c.output) << c.input;
}
