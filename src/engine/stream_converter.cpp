// The public face of the engine on one stream.
#include <cerrno>
#include <new>
#include <system_error>

#include "annexb/reader.h"
#include "annexb/writer.h"
#include "cadmere/stream.h"
#include "engine/conversion.h"
#include "engine/stop.h"

namespace cadmere {

using namespace detail;

void StreamOutput::UnitDone(int, const PictureOut*) {}

// Runs one step of the engine, turning whatever ends the run into the
// Result.
template <class Step>
bool RunStep(Result& result, bool& ended, Step step) {
  // Once a run has ended, later steps are skipped, so the first failure's Result stays as it was.
  if (ended) return false;
  try {
    // The inner try turns reader and writer failures into a Stop. It has to be nested, because an
    // exception thrown in a handler is not caught by the other handlers of the same try.
    try {
      return step();
    } catch (const ReadFailure& f) {
      throw f.kind == ReadFailure::kUnitTooLarge ? Refusal("NAL unit too large (over 1 GiB)")
                                                 : Failure("Cannot read input file");
    } catch (const WriteFailure& f) {
      // A failure that carries error 0 is reported as EIO, since the text for 0 would not describe
      // an error.
      throw Failure("Cannot write output: " + std::generic_category().message(f.error ? f.error : EIO));
    }
  } catch (const Stop& stop) {
    result = Result();
    EndWith(result, stop);
  } catch (const std::bad_alloc&) {
    result = Result();
    EndWithoutMemory(result);
  }
  // Only the handlers lead here; a step that merely returns false leaves ended unset, so further
  // steps still run.
  ended = true;
  return false;
}

StreamConverter::StreamConverter(const Options& options, Frontend& frontend, StreamOutput* output) {
  // If construction throws, engine_ stays null and ended_ is set, which keeps Push and Finish from
  // dereferencing it.
  RunStep(result_, ended_, [&] {
    engine_ = std::make_unique<Conversion>(options, frontend, output);
    return true;
  });
}

StreamConverter::~StreamConverter() = default;

bool StreamConverter::Push(const uint8_t* data, size_t size) {
  return RunStep(result_, ended_, [&] { return engine_->Push(data, size); });
}

bool StreamConverter::PushUnit(const uint8_t* unit, size_t size) {
  static const uint8_t kStartCode[3] = {0, 0, 1};
  // The unit is pushed only if its start code was accepted.
  return Push(kStartCode, sizeof kStartCode) && Push(unit, size);
}

Result StreamConverter::Finish() {
  // Success also sets ended_, so a second Finish skips the engine and returns the same Result.
  if (RunStep(result_, ended_, [&] {
        engine_->Finish();
        return true;
      }))
    ended_ = true;
  if (engine_ && result_.status != Status::Done) result_.output_incomplete = engine_->output_started();
  return result_;
}

const Result& StreamConverter::result() const { return result_; }
bool StreamConverter::OutputStarted() const { return engine_ && engine_->output_started(); }
int64_t StreamConverter::PicturesWritten() const { return engine_ ? engine_->pictures_written() : 0; }
std::string StreamConverter::StoppedAt() const { return engine_ ? engine_->StoppedAt() : "picture 0"; }
int64_t StreamConverter::LargestWindowPictures() const { return engine_ ? engine_->largest_window_pictures() : 0; }
uint64_t StreamConverter::LargestWindowBytes() const { return engine_ ? engine_->largest_window_bytes() : 0; }

StreamReport StreamConverter::Report() {
  StreamReport report;
  if (result_.status != Status::Done) {
    report.error = report.convert = report.undo = result_.message;
    return report;
  }
  // After Finish ended_ is already true and would skip the step, so the report runs under a flag
  // of its own.
  bool ended = false;
  RunStep(result_, ended, [&] {
    engine_->Report(report);
    return true;
  });
  return report;
}

}  // namespace cadmere
