// Converts files through the installed engine's public header alone.
//
//   cadmere_consumer convert INPUT [OUTPUT]
//     one conversion; OUTPUT empty or missing: the engine's default name.
//   cadmere_consumer threads INPUT1 INPUT2 WORKDIR
//     converts each input alone, then both at once on two threads, and
//     checks that every output of the threads is byte for byte the one
//     made alone.
//   cadmere_consumer stream INPUT OUTPUT
//     the engine without files (cadmere/stream.h): the input pushed unit by
//     unit, as a demuxer hands them over, the output gathered from the
//     engine's units, each picture's timing checked as it comes.
//   cadmere_consumer version
//
// Exit status: 0 when every conversion ended Done (and, for threads, every
// output matched), 1 otherwise, 2 for a usage error.
#include <cadmere/cadmere.h>
#include <cadmere/stream.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Records what a conversion told its user, and checks that the engine keeps
// the promises of the header: every call comes on the thread that runs
// Convert, progress stays within 0..100 and never goes back within a pass.
class RecordingFrontend : public cadmere::Frontend {
 public:
  explicit RecordingFrontend(std::string name) : name_(std::move(name)) {}

  void Status(const std::string& text) override {
    Check();
    statuses_.push_back(text);
    last_percent_ = -1;
  }
  void Progress(int percent) override {
    Check();
    if (percent < 0 || percent > 100 || percent < last_percent_) Fault("progress " + std::to_string(percent));
    last_percent_ = percent;
  }
  cadmere::WarningAnswer Warning(const std::string& text) override {
    Check();
    if (text.empty()) {
      Fault("a warning without text");
      return cadmere::WarningAnswer::Yes;
    }
    std::fprintf(stderr, "%s: warning: %s%s", name_.c_str(), text.c_str(), text.back() == '\n' ? "" : "\n");
    return cadmere::WarningAnswer::No;
  }

  const std::vector<std::string>& statuses() const { return statuses_; }
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  void Check() {
    if (std::this_thread::get_id() != thread_) Fault("a call on another thread than Convert's");
  }
  void Fault(const std::string& what) { faults_.push_back(what); }

  std::string name_;
  std::thread::id thread_ = std::this_thread::get_id();
  std::vector<std::string> statuses_;
  std::vector<std::string> faults_;
  int last_percent_ = -1;
};

// One conversion on the calling thread; true when it ended Done and the
// front end saw nothing amiss.
bool ConvertOne(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& name) {
  RecordingFrontend frontend(name);
  cadmere::Options options;
  options.output = output;
  const cadmere::Result result = cadmere::Convert(input, options, frontend);
  bool ok = true;
  if (result.status != cadmere::Status::Done) {
    std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), result.caption.c_str(), result.message.c_str());
    ok = false;
  }
  const std::filesystem::path expected = output.empty() ? cadmere::DefaultOutputPath(input) : output;
  if (ok && result.output != expected) {
    std::fprintf(stderr, "%s: the result names %s, not %s\n", name.c_str(), result.output.string().c_str(),
                 expected.string().c_str());
    ok = false;
  }
  const std::vector<std::string> done_statuses = {"Pass 1: analyzing...", "Pass 2: working...", "Done!"};
  if (ok && frontend.statuses() != done_statuses) {
    std::fprintf(stderr, "%s: status lines other than the two passes and Done!\n", name.c_str());
    ok = false;
  }
  for (const std::string& fault : frontend.faults()) {
    std::fprintf(stderr, "%s: front end: %s\n", name.c_str(), fault.c_str());
    ok = false;
  }
  return ok;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Threads(const std::filesystem::path (&inputs)[2], const std::filesystem::path& dir) {
  std::filesystem::path alone[2], together[2];
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    const std::string stem = std::to_string(i + 1) + "-" + inputs[i].stem().string();
    alone[i] = dir / (stem + ".alone.264");
    together[i] = dir / (stem + ".threads.264");
    ok = ConvertOne(inputs[i], alone[i], "alone " + inputs[i].filename().string()) && ok;
  }
  if (!ok) return 1;

  // Both conversions start together, each with its own front end.
  bool thread_ok[2] = {false, false};
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      thread_ok[i] = ConvertOne(inputs[i], together[i], "thread " + inputs[i].filename().string());
    });
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < 2; ++i) {
    if (!thread_ok[i]) {
      ok = false;
      continue;
    }
    const std::string a = ReadFile(alone[i]), b = ReadFile(together[i]);
    if (a.empty() || a != b) {
      std::fprintf(stderr, "%s: the output made on a thread (%zu bytes) differs from the one made alone (%zu bytes)\n",
                   inputs[i].string().c_str(), b.size(), a.size());
      ok = false;
    } else {
      std::printf("%s: %zu bytes, the same on two threads as alone\n", inputs[i].filename().string().c_str(),
                  a.size());
    }
  }
  return ok ? 0 : 1;
}

// The output as units come: each ends at a unit boundary, a picture's
// timing beside every unit of its access unit, pictures in decode order.
class UnitSink : public cadmere::StreamOutput {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void UnitDone(int, const cadmere::PictureOut* picture) override {
    if (!picture) return;
    if (picture->decode_index != last_ && picture->decode_index != last_ + 1) ok = false;
    if (picture->display_position < 0 || picture->fields_shown < 1) ok = false;
    last_ = picture->decode_index;
  }
  std::string bytes;
  bool ok = true;

 private:
  int64_t last_ = -1;
};

int Stream(const std::filesystem::path& input, const std::filesystem::path& output) {
  const std::string in = ReadFile(input);
  RecordingFrontend frontend("stream");
  UnitSink sink;
  cadmere::StreamConverter engine(cadmere::Options(), frontend, &sink);
  // The units, without their start codes.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < in.size(); ++i)
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : in.size();
    while (end > starts[k] && in[end - 1] == 0) --end;
    engine.PushUnit(reinterpret_cast<const uint8_t*>(in.data()) + starts[k], end - starts[k]);
  }
  const cadmere::Result result = engine.Finish();
  std::ofstream(output, std::ios::binary) << sink.bytes;
  if (result.status != cadmere::Status::Done || !sink.ok || !frontend.faults().empty()) {
    std::fprintf(stderr, "stream: %s%s\n", result.message.c_str(), sink.ok ? "" : " (picture timing out of order)");
    return 1;
  }
  return 0;
}

int Usage() {
  std::fputs("usage: cadmere_consumer convert INPUT [OUTPUT]\n"
             "       cadmere_consumer threads INPUT1 INPUT2 WORKDIR\n"
             "       cadmere_consumer stream INPUT OUTPUT\n"
             "       cadmere_consumer version\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "version") {
    std::printf("%s\n", cadmere::VersionString());
    return 0;
  }
  if ((args.size() == 2 || args.size() == 3) && args[0] == "convert")
    return ConvertOne(args[1], args.size() == 3 ? args[2] : "", "convert") ? 0 : 1;
  if (args.size() == 3 && args[0] == "stream") return Stream(args[1], args[2]);
  if (args.size() == 4 && args[0] == "threads") {
    const std::filesystem::path inputs[2] = {args[1], args[2]};
    return Threads(inputs, args[3]);
  }
  return Usage();
}
