// The file driver: Convert and Check on a file. The input is read once,
// in blocks, into the engine; the output goes to a temporary file beside
// its name, which takes the name only when the conversion is done, so that
// a refusal or failure at any point leaves nothing under it.
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "cadmere/cadmere.h"
#include "cadmere/stream.h"
#include "drivers/container_conversion.h"
#include "drivers/commit_output.h"
#include "drivers/container_times.h"
#include "drivers/judged.h"
#include "engine/cadence.h"
#include "engine/file_identity.h"
#include "engine/file_io.h"
#include "engine/file_kind.h"
#include "engine/output_file.h"
#include "engine/stop.h"

namespace cadmere {

using namespace detail;

#ifndef CADMERE_CONTAINERS
namespace detail {
bool ContainersAvailable() { return false; }
Result ConvertContainer(const std::filesystem::path&, FileKind, const Options&, Frontend&,
                        const std::filesystem::path&) {
  return Result{};
}
StreamReport CheckContainer(const std::filesystem::path&, FileKind, const Options&, Frontend&) { return {}; }
}  // namespace detail
#endif

namespace {

// Whether the inner extension is what the other direction added: undoing
// takes off any cadence's, converting takes off undoing's. (A name's own
// is kept, so that converting x.pulldown.264 again is never aimed at
// itself.)
bool TakenOff(const std::filesystem::path& inner, bool undo) {
  if (!undo) return inner == ".film";
  for (const Cadence& c : Cadences())
    if (inner == c.suffix) return true;
  return false;
}

}  // namespace

std::filesystem::path DefaultOutputPath(const std::filesystem::path& input, const Options& options) {
  // A name's leading dot does not start an extension: ".hidden" keeps it.
  std::filesystem::path stem = input.stem();
  // x.film.264 gives x.pulldown.264; x.pulldown-64.264 undone gives
  // x.film.264.
  if (TakenOff(stem.extension(), options.undo) && !stem.stem().empty()) stem = stem.stem();
  std::filesystem::path out = input;
  out.replace_filename(stem);
  // Where the build reads containers, a container keeps its kind's
  // extension: movie.mkv gives movie.pulldown.mkv.
  const bool container = ContainersAvailable() && NamesContainer(input) && !input.stem().empty() &&
                         input.filename().string()[0] != '.';
  // Each cadence's output has an inner extension of its own (".pulldown"
  // for 3:2, ".pulldown-64"...), so that outputs of two cadences never take
  // each other's name.
  const Cadence* cadence = FindCadence(options.pulldown);
  out += options.undo ? std::string(".film") : cadence ? std::string(cadence->suffix) : ".pulldown-" + options.pulldown;
  out += container ? input.extension() : std::filesystem::path(".264");
  return out;
}

namespace {

bool IsContainer(FileKind kind) {
  return kind == FileKind::Mp4 || kind == FileKind::Matroska || kind == FileKind::MpegTs || kind == FileKind::M2ts;
}

// Blocks of the input, read at a page boundary: the kernel copies into
// aligned memory several times faster.
constexpr size_t kBlock = 256 * 1024;
constexpr size_t kAlign = 4096;

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path) : path_(path) {
    // A pipe or a device is not a file to be checked for changes (and
    // opening a pipe may wait for ever): such input comes through
    // ConvertStream.
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    if (!ec && type == std::filesystem::file_type::directory)
      throw Failure(QuotedName(path) + " is a folder, not a file");
    if (!ec && type != std::filesystem::file_type::regular)
      throw Failure("Cannot read input file " + QuotedName(path) +
                    ": it is not a plain file (a pipe or a device); give it as - (standard input)");
    errno = 0;
    file_ = OpenFile(path, false);
    // No name (an empty source box) has no file to name and no reason.
    if (!file_ && path.empty()) throw Failure("Cannot open input file");
    if (!file_)
      throw Failure("Cannot open input file " + QuotedName(path) + ": " +
                    std::generic_category().message(errno ? errno : ENOENT));
    size_ = FileSize(file_);
    identity_ = IdentityOf(file_);
    const uintptr_t at = reinterpret_cast<uintptr_t>(buffer_.data());
    data_ = buffer_.data() + (kAlign - at % kAlign) % kAlign;
  }
  ~InputFile() {
    if (file_) std::fclose(file_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  uint64_t size() const { return size_; }
  // What the file is by its first bytes, with the refusal for a container
  // or another codec.
  FileKind Sniff(std::string& refusal) {
    uint8_t head[kFileKindHead];
    const size_t got = std::fread(head, 1, sizeof head, file_);
    // A file that cannot be read is not an empty one: the reader reports it.
    const bool failed = std::ferror(file_);
    std::rewind(file_);
    const FileKind kind = failed && got == 0 ? FileKind::Unknown : DetectFileKind(head, got);
    if (kind != FileKind::Unknown) refusal = ForeignFileMessage(kind, path_);
    return kind;
  }
  // The next block; 0 at the end. A failed read stops the run.
  size_t Read() {
    const size_t got = std::fread(data_, 1, kBlock, file_);
    if (got < kBlock && std::ferror(file_))
      throw Failure("Cannot read input file " + QuotedName(path_) + ": " +
                    std::generic_category().message(errno ? errno : EIO));
    if (got < kBlock) at_end_ = true;
    read_ += got;
    return got;
  }
  const uint8_t* data() const { return data_; }
  // Stops the run when the input is not the file the run began on.
  void CheckUnchanged() const {
    if (!(IdentityOf(path_) == identity_) || !(IdentityOf(file_) == identity_) ||
        (identity_.valid && at_end_ && read_ != identity_.size))
      throw Failure("The input file changed during the conversion");
  }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t read_ = 0;
  bool at_end_ = false;
  FileIdentity identity_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBlock + kAlign);
  uint8_t* data_ = nullptr;
};

class FileSink final : public StreamOutput {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool Write(const uint8_t* data, size_t size) override {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    failed_ = true;
    error_ = errno ? errno : EIO;
    return false;
  }
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
  int error_ = 0;
};

// Every block of the input through the engine, with progress by bytes.
void Feed(InputFile& in, StreamConverter& engine, Frontend& frontend) {
  uint64_t total = 0;
  int last_percent = -1;
  for (;;) {
    const size_t got = in.Read();
    if (got == 0) return;
    if (!engine.Push(in.data(), got)) return;
    total += got;
    // An input whose size could not be taken shows no progress.
    if (in.size() != 0) {
      const int percent = int(double(total) * 100.0 / double(in.size()));
      if (percent != last_percent) frontend.Progress(percent > 100 ? 100 : percent);
      last_percent = percent;
    }
  }
}

Stop StopOf(const Result& r) { return Stop{r.status, r.message, r.caption}; }

}  // namespace

Result Convert(const std::filesystem::path& input, const Options& options, Frontend& frontend) {
  Result result;
  result.output = options.output.empty() ? DefaultOutputPath(input, options) : options.output;
  try {
    if (!FindCadence(options.pulldown)) throw Refusal("--pulldown " + options.pulldown + ": there is no such cadence");
    std::string foreign;
    FileKind kind;
    {
      InputFile sniffed(input);
      kind = sniffed.Sniff(foreign);
    }
    // A container, or an elementary stream written into one.
    if (ContainersAvailable() &&
        (IsContainer(kind) || (kind == FileKind::Unknown && NamesContainer(options.output))))
      return ConvertContainer(input, kind, options, frontend, result.output);
    if (kind != FileKind::Unknown) throw Refusal(foreign);
    InputFile in(input);
    // The output is made before the input is read, so that a name that
    // cannot take it is reported at once, not after reading a large file.
    // Never truncate the input through another name or a link to it.
    std::error_code ec;
    const std::string cannot = "Cannot open output file " + QuotedName(result.output) + ": ";
    if (std::filesystem::equivalent(input, result.output, ec)) throw Failure(cannot + "the name is the input file");
    OutputFile out;
    std::string reason;
    if (!out.Open(result.output, reason)) throw Failure(cannot + reason);
    FileSink sink(out.file());
    StreamConverter engine(options, frontend, &sink);
    Feed(in, engine, frontend);
    Result ended = engine.result();
    if (ended.status == Status::Done) {
      in.CheckUnchanged();
      ended = engine.Finish();
    }
    if (sink.failed())
      throw Failure("Cannot write output file " + QuotedName(result.output) + ": " +
                    std::generic_category().message(sink.error()) + out.Discard());
    if (ended.status != Status::Done) throw StopOf(ended);
    CommitOutput(out, result.output, options.replace_output);
    frontend.Status("Done!");
  } catch (const Stop& stop) {
    EndWith(result, stop);
  } catch (const std::bad_alloc&) {
    EndWithoutMemory(result);
  }
  return result;
}

namespace {

StreamReport CheckFile(const std::filesystem::path& input, const Options& options, Frontend& frontend) {
  StreamReport report;
  try {
    InputFile in(input);
    std::string foreign;
    const FileKind kind = in.Sniff(foreign);
    if (ContainersAvailable() && IsContainer(kind)) return CheckContainer(input, kind, options, frontend);
    if (kind != FileKind::Unknown) {
      report.kind = FileKindReportName(kind);
      report.convert = report.undo = foreign;
      return report;
    }
    StreamConverter engine(options, frontend, nullptr);
    Feed(in, engine, frontend);
    const Result ended = engine.Finish();
    report = engine.Report();
    report.aborted = ended.status == Status::Aborted;
    return report;
  } catch (const Stop& stop) {
    report.aborted = stop.status == Status::Aborted;
    report.error = stop.message;
    report.convert = report.undo = stop.message;
  } catch (const std::bad_alloc&) {
    report.error = report.convert = report.undo = "Not enough memory";
  }
  return report;
}

}  // namespace

StreamReport Check(const std::filesystem::path& input, const Options& options, Frontend& frontend) {
  return Judged(CheckFile(input, options, frontend), options);
}

}  // namespace cadmere
