// The Annex B hot paths: cutting a stream into units, removing and
// inserting emulation prevention, and writing escaped units.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "annexb/emulation.h"
#include "annexb/reader.h"
#include "annexb/writer.h"
#include "annexb/zero_pair.h"
#include "bench_frontend.h"

using namespace cadmere::detail;

namespace {

// RBSP-like bytes: uniformly random except that a byte is zero with
// probability 1 / zero_every (coded data has about 1 / 256; near-lossless
// coded data about 1 / 16, with a zero pair every 200 bytes or so; the
// densest kind stands for flat pictures and zero padding).
std::vector<uint8_t> Payload(size_t len, unsigned zero_every, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(len);
  for (uint8_t& b : v) {
    b = uint8_t(rng());
    if (rng() % zero_every == 0) b = 0;
    else if (b == 0) b = 0x5A;
  }
  if (!v.empty()) v.back() = 0x80;  // the stop bit
  return v;
}

// A unit as the stream carries it: header byte, escaped payload.
std::vector<uint8_t> EscapedUnit(size_t len, unsigned zero_every, unsigned seed) {
  std::vector<uint8_t> rbsp = Payload(len, zero_every, seed);
  rbsp[0] = 0x41;
  std::vector<uint8_t> out(size_t(EscapedRoom(int(rbsp.size()))));
  out.resize(size_t(EscapeInto(rbsp.data(), int(rbsp.size()), out.data())));
  return out;
}

// About total bytes of units of unit_len bytes behind start codes of three
// and four bytes.
std::vector<uint8_t> Stream(size_t total, size_t unit_len, unsigned zero_every) {
  std::vector<uint8_t> s;
  s.reserve(total + unit_len * 2);
  for (unsigned i = 0; s.size() < total; ++i) {
    if (i % 4 == 0) s.push_back(0);
    s.insert(s.end(), {0, 0, 1});
    const std::vector<uint8_t> u = EscapedUnit(unit_len, zero_every, i);
    s.insert(s.end(), u.begin(), u.end());
  }
  return s;
}

void BM_GetAnnexbNALU(benchmark::State& state) {
  const size_t unit_len = size_t(state.range(0));
  const unsigned zero_every = unsigned(state.range(1));
  std::vector<uint8_t> stream = Stream(64u << 20, unit_len, zero_every);
  std::FILE* f = fmemopen(stream.data(), stream.size(), "rb");
  int64_t units = 0;
  BenchDiagnostics diag;
  AnnexbReader reader(diag, false);
  for (auto _ : state) {
    std::rewind(f);
    reader.Start(f);
    NALU nalu;
    while (reader.Next(nalu) == 1) ++units;
    benchmark::DoNotOptimize(nalu.len);
  }
  std::fclose(f);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  state.counters["units"] = benchmark::Counter(double(units), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetAnnexbNALU)
    ->ArgNames({"unit", "zero_every"})
    ->Args({1 << 10, 256})
    ->Args({64 << 10, 256})
    ->Args({1 << 20, 256})
    ->Args({1 << 20, 16})
    ->Args({1 << 20, 4})
    ->Unit(benchmark::kMillisecond);

// The removal works in place, so every round starts from a fresh copy; the
// copy alone is measured as BM_CopyUnit.
void BM_CopyUnit(benchmark::State& state) {
  const std::vector<uint8_t> unit = EscapedUnit(size_t(state.range(0)), unsigned(state.range(1)), 1);
  std::vector<uint8_t> work(unit.size());
  for (auto _ : state) {
    std::memcpy(work.data(), unit.data(), unit.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(unit.size()));
}

void BM_RemoveEmulationPrevention(benchmark::State& state) {
  const std::vector<uint8_t> unit = EscapedUnit(size_t(state.range(0)), unsigned(state.range(1)), 1);
  std::vector<uint8_t> work(unit.size());
  for (auto _ : state) {
    std::memcpy(work.data(), unit.data(), unit.size());
    benchmark::DoNotOptimize(RemoveEmulationPrevention(work.data(), int(work.size()), 1));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(unit.size()));
}

void BM_EscapeInto(benchmark::State& state) {
  std::vector<uint8_t> rbsp = Payload(size_t(state.range(0)), unsigned(state.range(1)), 1);
  rbsp[0] = 0x41;
  std::vector<uint8_t> out(size_t(EscapedRoom(int(rbsp.size()))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(EscapeInto(rbsp.data(), int(rbsp.size()), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rbsp.size()));
}

void BM_InsertEmulationPrevention(benchmark::State& state) {
  std::vector<uint8_t> rbsp = Payload(size_t(state.range(0)), unsigned(state.range(1)), 1);
  rbsp[0] = 0x41;
  std::vector<uint8_t> work(size_t(EscapedRoom(int(rbsp.size()))));
  for (auto _ : state) {
    std::memcpy(work.data(), rbsp.data(), rbsp.size());
    benchmark::DoNotOptimize(InsertEmulationPrevention(work.data(), int(rbsp.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rbsp.size()));
}

// Escaping and writing one unit (start code included) to /dev/null.
void BM_WriteNALU(benchmark::State& state) {
  std::vector<uint8_t> rbsp = Payload(size_t(state.range(0)), unsigned(state.range(1)), 1);
  rbsp[0] = 0x41;
  std::FILE* sink = std::fopen("/dev/null", "wb");
  NaluWriter writer;
  writer.Start(sink);
  for (auto _ : state) writer.WriteUnit(rbsp.data(), rbsp.size());
  std::fclose(sink);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rbsp.size()));
}

// Every triple 00 00 0x (x <= 3) of a 1 MiB payload in turn, as the callers
// walk them; the payload is as it stands before escaping, so in its dense
// kinds zero pairs followed by a larger byte are many times more frequent
// than the triples.
void BM_FindZeroTriple(benchmark::State& state) {
  const std::vector<uint8_t> data = Payload(size_t(1) << 20, unsigned(state.range(0)), 1);
  int64_t found = 0;
  for (auto _ : state) {
    for (size_t t = 0; (t = FindZeroTriple(data.data(), t, data.size())) < data.size(); ++t) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["triples"] = benchmark::Counter(double(found), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindZeroTriple)->ArgNames({"zero_every"})->Arg(256)->Arg(16)->Arg(4);

#define UNIT_ARGS \
  ArgNames({"unit", "zero_every"})->Args({1 << 20, 256})->Args({1 << 20, 16})->Args({1 << 20, 4})->Args({256, 256})
BENCHMARK(BM_CopyUnit)->UNIT_ARGS;
BENCHMARK(BM_RemoveEmulationPrevention)->UNIT_ARGS;
BENCHMARK(BM_EscapeInto)->UNIT_ARGS;
BENCHMARK(BM_InsertEmulationPrevention)->UNIT_ARGS;
BENCHMARK(BM_WriteNALU)->UNIT_ARGS;

}  // namespace
