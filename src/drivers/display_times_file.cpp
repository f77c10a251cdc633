// The display times of a checked stream, written as a timestamps v2 file
// beside which the times a stream was made from can be laid.
#include <cerrno>
#include <new>
#include <system_error>

#include "cadmere/cadmere.h"
#include "drivers/commit_output.h"
#include "drivers/timestamps_file.h"
#include "engine/file_io.h"
#include "engine/output_file.h"
#include "engine/stop.h"

namespace cadmere {

using namespace detail;

// The report is judged before the output is opened, so a refusal on its account leaves whatever
// bears the name untouched.
Result WriteDisplayTimes(const std::filesystem::path& file, const StreamReport& report, bool replace) {
  Result result;
  result.output = file;
  const std::string cannot = "Cannot write display times to " + QuotedName(file) + ": ";
  try {
    if (!report.error.empty()) throw Failure(cannot + report.error);
    if (report.aborted) throw Failure(cannot + "the check was stopped");
    if (report.pictures == 0) throw Failure(cannot + "no H.264 pictures were read");
    // The file needs exactly one time per picture: 100 pictures with 99 times are refused, since
    // later lines would no longer match their pictures.
    if (report.display_timescale <= 0 || report.display_times.size() != size_t(report.pictures))
      throw Failure(cannot + "the stream states no frame rate (no VUI timing) and none was declared");
    const std::string text = TimestampsFileText(PresentationTimes{report.display_times, report.display_timescale});
    OutputFile out;
    std::string reason;
    if (!out.Open(file, reason)) throw Failure("Cannot open output file " + QuotedName(file) + ": " + reason);
    // fwrite may only fill the stdio buffer, so a full disk can first show at the flush; both are
    // tested before the commit.
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size() || std::fflush(out.file()) != 0)
      throw Failure("Cannot write output file " + QuotedName(file) + ": " + std::generic_category().message(errno) +
                    out.Discard());
    // Reached only with the whole text written and flushed, so a short write never gets as far as
    // the commit.
    CommitOutput(out, file, replace, "the check");
  } catch (const Stop& stop) {
    // Failures end in the result; exceptions of other types than these two still reach the caller.
    EndWith(result, stop);
  } catch (const std::bad_alloc&) {
    EndWithoutMemory(result);
  }
  return result;
}

}  // namespace cadmere
