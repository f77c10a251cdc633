// The window's largest size over a stream: the pictures and bytes the
// engine held at most, with the stream fed as a pipe feeds it (in pieces
// of 64 KiB) and the output thrown away. For bench/RESULTS.md.
//
//     cadmere_window FILE [--undo] [--pulldown NAME]
#include <cadmere/stream.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Discard final : cadmere::StreamOutput {
  bool Write(const uint8_t*, size_t) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cadmere_window FILE [--undo] [--pulldown NAME]\n");
    return 2;
  }
  cadmere::Options options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--undo") == 0) options.undo = true;
    if (std::strcmp(argv[i], "--pulldown") == 0 && i + 1 < argc) options.pulldown = argv[++i];
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  cadmere::Frontend frontend;
  Discard out;
  cadmere::StreamConverter engine(options, frontend, &out);
  std::vector<uint8_t> chunk(64 * 1024);
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
    if (!engine.Push(chunk.data(), got)) break;
  std::fclose(in);
  const cadmere::Result r = engine.Finish();
  std::printf("%s: %s; window at most %lld pictures, %.1f MiB\n", argv[1],
              r.status == cadmere::Status::Done ? "done" : r.message.c_str(),
              static_cast<long long>(engine.LargestWindowPictures()), double(engine.LargestWindowBytes()) / 1048576.0);
  return r.status == cadmere::Status::Done ? 0 : 1;
}
