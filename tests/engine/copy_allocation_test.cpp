// Counts heap allocations of whole runs: the copy path allocates nothing per
// NAL unit. Replaces the global operator new of the test program to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/conversion.h"
#include "support/stream_builder.h"
#include "support/test_frontend.h"

// GCC takes free() of what the replaced operator new returned for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long> Allocations{0};

void* CountedAlloc(std::size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using stream_builder::AnnexB;
using stream_builder::Bytes;

class CopyAllocationTest : public ::testing::Test {
 protected:
  // Allocations made by one whole run over the stream.
  long AllocationsOfRun(const std::vector<Bytes>& units) {
    ResetForTest();
    stream_builder::WriteFile(dir / "in.264", AnnexB(units, 3));
    Files.InputFileName = (dir / "in.264").string();
    Frontend.progress.reserve(100000);
    const long before = Allocations.load();
    ConversionThread();
    const long made = Allocations.load() - before;
    EXPECT_TRUE(Frontend.errors.empty());
    EXPECT_EQ(Frontend.statuses.size(), 3u);
    return made;
  }
  stream_builder::TempDir dir;
};

TEST_F(CopyAllocationTest, CopiedUnitsAllocateNothing) {
  // Units that are only copied: delimiters, fillers, end of sequence, and
  // slices before any parameter set; several need escapes on the way out.
  auto stream = [](int repeat) {
    std::vector<Bytes> units;
    for (int i = 0; i < repeat; ++i) {
      units.push_back({0x09, 0xF0});
      units.push_back({0x65, 0x88, 0x00, 0x00, 0x03, 0x01, 0x80});
      units.push_back({0x41, 0x9A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03});
      units.push_back({0x0C, 0xFF, 0xFF, 0x80});
      units.push_back({0x0A});
    }
    return units;
  };
  const long few = AllocationsOfRun(stream(10));
  const long many = AllocationsOfRun(stream(2000));
  RecordProperty("allocations_per_run", int(many));
  EXPECT_EQ(many, few);
}

TEST_F(CopyAllocationTest, AnalysedPicturesDoNotAllocatePerUnit) {
  // 3,000 pictures of one slice each after one SPS and one PPS. The plan
  // grows with the pictures, but not by one allocation per unit.
  std::vector<Bytes> units = {stream_builder::Escape(stream_builder::SpsUnit()),
                              stream_builder::Escape(stream_builder::PpsUnit())};
  for (int i = 0; i < 3000; ++i)
    units.push_back(stream_builder::SliceUnit(i == 0, uint32_t(i % 16), uint32_t(2 * i % 256)));
  const long made = AllocationsOfRun(units);
  RecordProperty("allocations_per_run", int(made));
  EXPECT_EQ(Frontend.progress.size(), 6000u);
  EXPECT_LT(made, 100);
}

}  // namespace
