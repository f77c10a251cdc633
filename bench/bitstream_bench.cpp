// Bit reads: fixed-width fields and Exp-Golomb codes, as the slice-header
// and parameter-set parsers make them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bitstream/bit_reader.h"

using namespace cadmere::detail;

namespace {

constexpr size_t kBytes = 64 * 1024;

// Bits appended MSB first.
struct Bits {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      // A byte is added, zeroed, only when the next bit falls in it, so just the one bits need
      // setting and a Put of no bits adds nothing.
      if (bit / 8 >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bit / 8] |= uint8_t(0x80 >> (bit % 8));
      ++bit;
    }
  }
  // Writes k + 1 behind as many zeros as it has bits after its leading one: k = 4 gives v = 5, len
  // = 2 and the bits 00101; k = 0 gives a single 1.
  void PutUE(uint32_t k) {
    const uint32_t v = k + 1;
    int len = 0;
    while ((v >> len) > 1) ++len;
    Put(0, len);
    Put(v, len + 1);
  }
};

void BM_ReadBits(benchmark::State& state) {
  const int n = int(state.range(0));
  std::mt19937 rng(3);
  std::vector<uint8_t> data(kBytes + 1);
  for (uint8_t& b : data) b = uint8_t(rng());
  int64_t reads = 0;
  for (auto _ : state) {
    BitReader br(data.data(), kBytes);
    uint32_t sum = 0;
    // The strict bound leaves the last field that would fit unread: at n = 32, 16383 reads a round
    // instead of 16384.
    while (br.position() + n < int64_t(kBytes) * 8) {
      sum += br.u(n);
      ++reads;
    }
    // Keeps the compiler from dropping reads whose sum nothing else uses.
    benchmark::DoNotOptimize(sum);
  }
  state.counters["reads"] = benchmark::Counter(double(reads), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadBits)->Arg(1)->Arg(8)->Arg(32);

// Code numbers as slice headers hold them: mostly small, some large.
void BM_ReadUE(benchmark::State& state) {
  std::mt19937 rng(4);
  Bits bits;
  size_t codes = 0;
  while (bits.bytes.size() < kBytes) {
    // Codes take 1 to 9 bits for the small numbers and up to 33 for 99999.
    const uint32_t k = rng() % 8 == 0 ? rng() % 100000 : rng() % 16;
    bits.PutUE(k);
    ++codes;
  }
  bits.bytes.push_back(0x80);
  int64_t reads = 0;
  for (auto _ : state) {
    BitReader br(bits.bytes.data(), bits.bytes.size() - 1);
    uint32_t sum = 0;
    // Counted, not read to the end, as zero bits may pad the last byte.
    for (size_t i = 0; i < codes; ++i) sum += br.ue();
    reads += int64_t(codes);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["reads"] = benchmark::Counter(double(reads), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadUE);

}  // namespace
