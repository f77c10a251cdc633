// The stream driver: an open stream (standard input, a pipe) read as it
// comes, into the engine; the output written as it is settled, to another
// stream or to a file under a temporary name. What is read is handed on at
// once, whatever its size, so that output follows input while a writer
// still holds the pipe open.
#include <cerrno>
#include <new>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "cadmere/stream.h"
#include "drivers/judged.h"
#include "engine/file_kind.h"
#include "engine/output_file.h"
#include "engine/stop.h"

namespace cadmere {

using namespace detail;

namespace {

constexpr size_t kChunk = 1024 * 1024;
constexpr size_t kDirect = 64 * 1024;

// A pipe of a megabyte, where the system allows it: fewer, larger reads
// and writes than its default 64 KiB let through. On Windows, standard
// input and output are made binary (they start as text, which would turn
// 0D 0A into 0A and end at 1A).
void PreparePipe(std::FILE* f) {
#if defined(_WIN32)
  _setmode(_fileno(f), _O_BINARY);
#elif defined(F_SETPIPE_SZ)
  fcntl(fileno(f), F_SETPIPE_SZ, int(kChunk));
#else
  (void)f;
#endif
}

// Whether a read of in would wait: then what is settled goes out first.
bool InputWouldWait(std::FILE* in) {
#ifdef _WIN32
  (void)in;
  return true;
#else
  pollfd p{fileno(in), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
#endif
}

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

// The output, gathered into large writes: a unit comes in many pieces.
class StreamSink final : public StreamOutput {
 public:
  explicit StreamSink(std::FILE* out) : out_(out) { buffer_.reserve(kChunk); }
  bool Write(const uint8_t* data, size_t size) override {
    if (failed_) return false;
    // Long pieces (most of a slice) go out as they are.
    if ((buffer_.size() + size > kChunk || size >= kDirect) && !Drain()) return false;
    if (size >= kDirect) return Put(data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
  }
  // What the engine has settled goes out before a read waits.
  bool Flush() {
    if (!Drain()) return false;
    if (std::fflush(out_) == 0) return true;
    Fail();
    return false;
  }
  bool failed() const { return failed_; }
  bool broken_pipe() const { return broken_pipe_; }

 private:
  bool Drain() {
    const bool put = buffer_.empty() || Put(buffer_.data(), buffer_.size());
    buffer_.clear();
    return put;
  }
  bool Put(const uint8_t* data, size_t size) {
    if (std::fwrite(data, 1, size, out_) == size) return true;
    Fail();
    return false;
  }
  void Fail() {
    failed_ = true;
#ifdef EPIPE
    broken_pipe_ = broken_pipe_ || errno == EPIPE;
#endif
  }
  std::FILE* out_;
  std::vector<uint8_t> buffer_;
  bool failed_ = false, broken_pipe_ = false;
};

Result Ended(Status status, std::string message) {
  Result r;
  r.status = status;
  r.message = std::move(message);
  r.caption = "Error";
  return r;
}

// Reads the whole input into the engine: false when the read failed. A
// refusal of the input's kind comes from its first bytes.
bool FeedStream(std::FILE* input, StreamConverter& engine, Frontend& frontend, StreamSink* sink,
                uint64_t input_size, const std::string& input_name, Result& refused, FileKind& kind) {
  std::vector<uint8_t> buffer(kChunk);
  uint64_t total = 0;
  int last_percent = -1;
  bool sniffed = false;
  for (;;) {
    if (sink && InputWouldWait(input) && !sink->Flush()) return true;
    const long got = ReadSome(input, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) {
      // Nothing at all, as a failed encode leaves it.
      if (!sniffed) {
        kind = FileKind::Empty;
        refused = Ended(Status::Refused, ForeignFileMessage(kind, input_name));
      }
      return true;
    }
    if (!sniffed) {
      // A container or another codec is told by its first bytes, those of
      // the first read.
      sniffed = true;
      kind = DetectFileKind(buffer.data(), size_t(got));
      if (kind != FileKind::Unknown) {
        refused = Ended(Status::Refused, ForeignFileMessage(kind, input_name));
        return true;
      }
    }
    total += uint64_t(got);
    const bool more = engine.Push(buffer.data(), size_t(got));
    if (input_size) {
      const int percent = int(double(total) * 100.0 / double(input_size));
      if (percent != last_percent) frontend.Progress(percent > 100 ? 100 : percent);
      last_percent = percent;
    } else {
      frontend.ProgressBytes(total);
    }
    if ((sink && sink->failed()) || !more) return true;
  }
}

}  // namespace

Result ConvertStream(std::FILE* input, std::FILE* output, const Options& options, Frontend& frontend,
                     const std::string& input_name, uint64_t input_size) {
  try {
    // To a file: made before the input is read, and renamed when done.
    OutputFile file;
    if (!output) {
      std::string reason;
      if (!file.Open(options.output, reason)) return Ended(Status::Failed, "Cannot open output file: " + reason);
      output = file.file();
    }
    PreparePipe(input);
    if (!file.file()) PreparePipe(output);
    StreamSink sink(output);
    StreamConverter engine(options, frontend, &sink);
    if (engine.result().status != Status::Done) return engine.result();
    Result refused;
    FileKind kind = FileKind::Unknown;
    const bool read = FeedStream(input, engine, frontend, file.file() ? nullptr : &sink, input_size, input_name,
                                 refused, kind);
    if (refused.status != Status::Done) return refused;
    Result result = engine.Finish();
    if (!read && result.status == Status::Done) result = Ended(Status::Failed, "Cannot read input");
    if (!sink.failed()) sink.Flush();
    if (sink.broken_pipe()) {
      result = Ended(Status::Failed, "");
      result.caption.clear();
      result.broken_pipe = true;
      result.output_incomplete = true;
      return result;
    }
    if (sink.failed() && result.status != Status::Aborted)
      result = Ended(Status::Failed, file.file() ? "Cannot write output file" : "Cannot write output");
    if (file.file()) {
      // A file's result is all or nothing.
      result.output = options.output;
      std::string reason;
      bool taken = false;
      if (result.status == Status::Done &&
          !file.Commit(options.replace_output ? OutputFile::Existing::Replace : OutputFile::Existing::Keep, reason,
                       taken))
        result = Ended(Status::Failed, taken ? "Output file exists: " + options.output.string() +
                                                   " (it appeared during the conversion and is kept; use -y to "
                                                   "overwrite)"
                                             : "Cannot write output file: " + reason);
    } else {
      result.output_incomplete = engine.OutputStarted() && result.status != Status::Done;
      if (result.output_incomplete && !result.message.empty())
        result.message = "Stopped at " + engine.StoppedAt() + ": " + result.message + " The output is incomplete.";
    }
    if (result.status == Status::Done) frontend.Status("Done!");
    return result;
  } catch (const std::bad_alloc&) {
    return Ended(Status::Failed, "Not enough memory");
  }
}

namespace {

StreamReport CheckOpenStream(std::FILE* input, const Options& options, Frontend& frontend,
                             const std::string& input_name) {
  StreamReport report;
  try {
    PreparePipe(input);
    StreamConverter engine(options, frontend, nullptr);
    Result refused;
    FileKind kind = FileKind::Unknown;
    const bool read = FeedStream(input, engine, frontend, nullptr, 0, input_name, refused, kind);
    if (refused.status != Status::Done) {
      report.kind = FileKindReportName(kind);
      report.convert = report.undo = refused.message;
      return report;
    }
    if (!read) {
      report.error = report.convert = report.undo = "Cannot read input";
      return report;
    }
    engine.Finish();
    return engine.Report();
  } catch (const std::bad_alloc&) {
    report.error = report.convert = report.undo = "Not enough memory";
  }
  return report;
}

}  // namespace

StreamReport CheckStream(std::FILE* input, const Options& options, Frontend& frontend,
                         const std::string& input_name) {
  return Judged(CheckOpenStream(input, options, frontend, input_name), options);
}

}  // namespace cadmere
