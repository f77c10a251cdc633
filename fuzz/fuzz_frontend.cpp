/*
 * Aborts the process when a conversion reports an empty status line, a percentage outside 0 to 100
 * or a warning without text. Status lines are counted and the latest is kept, to be compared after
 * the run.
 */
#include "fuzz_frontend.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "front end: %s%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

void FuzzFrontend::Status(const std::string& text) {
  if (text.empty()) Fail("an empty status line", "");
  ++statuses_;
  last_status_ = text;
}

void FuzzFrontend::Progress(int percent) {
  // The pass total never exceeds the file size.
  if (percent < 0 || percent > 100) Fail("progress out of range: ", std::to_string(percent));
}

cadmere::WarningAnswer FuzzFrontend::Warning(const std::string& text) {
  if (text.empty()) Fail("a warning without text", "");
  return cadmere::WarningAnswer::Yes;
}
