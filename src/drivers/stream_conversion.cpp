// The pipe driver: one open stream to another (standard input and output,
// pipes), read as it comes and written as it is settled. What is read is
// handed on at once, whatever its size, so that output follows input
// while a writer still holds the pipe open.
#include <cerrno>
#include <chrono>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cadmere/stream.h"
#include "engine/file_kind.h"
#include "engine/stop.h"

namespace cadmere {

namespace {

constexpr size_t kChunk = 256 * 1024;

// What is there to read, up to size bytes, waiting only for the first;
// 0 at the end; -1 on failure.
long ReadSome(std::FILE* in, uint8_t* data, size_t size) {
  for (;;) {
#ifdef _WIN32
    const long got = _read(_fileno(in), data, unsigned(size));
#else
    const long got = long(read(fileno(in), data, size));
#endif
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

class PipeSink final : public StreamOutput {
 public:
  explicit PipeSink(std::FILE* out) : out_(out) {}
  bool Write(const uint8_t* data, size_t size) override {
    if (std::fwrite(data, 1, size, out_) == size) return true;
    Fail();
    return false;
  }
  // What the engine has settled goes out before the next read waits.
  bool Flush() {
    if (std::fflush(out_) == 0) return true;
    Fail();
    return false;
  }
  bool failed() const { return failed_; }
  bool broken_pipe() const { return broken_pipe_; }

 private:
  void Fail() {
    failed_ = true;
#ifdef EPIPE
    broken_pipe_ = errno == EPIPE;
#endif
  }
  std::FILE* out_;
  bool failed_ = false, broken_pipe_ = false;
};

}  // namespace

Result ConvertStream(std::FILE* input, std::FILE* output, const Options& options, Frontend& frontend) {
  PipeSink sink(output);
  std::vector<uint8_t> buffer(kChunk);
  Result result;
  StreamConverter engine(options, frontend, &sink);
  if (engine.result().status != Status::Done) return engine.result();
  uint64_t total = 0;
  bool sniffed = false;
  bool read_failed = false;
  for (;;) {
    if (frontend.AbortRequested()) {
      result.status = Status::Aborted;
      break;
    }
    const long got = ReadSome(input, buffer.data(), buffer.size());
    if (got < 0) {
      read_failed = true;
      break;
    }
    if (got == 0) break;
    if (!sniffed) {
      // A container or another codec is told by its first bytes; those of
      // a pipe come in any number at a time, and the first read is taken
      // for them.
      sniffed = true;
      const FileKind kind = DetectFileKind(buffer.data(), size_t(got));
      if (kind != FileKind::Unknown) {
        result.status = Status::Refused;
        result.caption = "Error";
        result.message = ForeignFileMessage(kind, "The input");
        return result;
      }
    }
    total += uint64_t(got);
    const bool more = engine.Push(buffer.data(), size_t(got));
    frontend.ProgressBytes(total);
    if (!sink.Flush() || !more) break;
  }
  if (result.status == Status::Done) {
    if (read_failed && engine.result().status == Status::Done) {
      engine.Finish();
      result.status = Status::Failed;
      result.caption = "Error";
      result.message = "Cannot read input";
    } else
      result = engine.Finish();
  }
  if (!sink.failed()) sink.Flush();
  if (sink.broken_pipe()) {
    result = Result();
    result.status = Status::Failed;
    result.broken_pipe = true;
    result.output_incomplete = true;
    return result;
  }
  if (sink.failed() && result.status != Status::Aborted) {
    result.status = Status::Failed;
    result.caption = "Error";
    result.message = "Cannot write output";
  }
  result.output_incomplete = engine.OutputStarted() && result.status != Status::Done;
  if (result.output_incomplete && !result.message.empty())
    result.message = "Stopped at " + engine.StoppedAt() + ": " + result.message + " The output is incomplete.";
  if (result.status == Status::Done) frontend.Status("Done!");
  return result;
}

}  // namespace cadmere
