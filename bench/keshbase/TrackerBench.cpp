// TrackerBench.cpp - the platform's malloc + free against the C library's allocator.
//
// Two patterns, sizes cycling through 16 to 256 bytes:
//   Pair: each block is freed right after it was allocated (one and two threads);
//   Live: one million blocks are allocated, then all are freed (one iteration = both phases).
// In the tracking configurations the platform allocations go through the tracker; in the plain
// release build they are the raw allocator itself. Each measurement prints its ratio against the
// C library run with the same arguments.
#include <keshbase/Platform.h>

#include <cstdlib>
#include <vector>

#include "BenchRatio.h"

using kesh::Platform;

namespace {

const int kSizeCount = 64;
const int kLiveBlocks = 1000000;

struct Sizes {
  unsigned int values[kSizeCount];
  Sizes() {
    for (int i = 0; i < kSizeCount; ++i) values[i] = 16 + (i * 97) % 241;  // 16..256, mixed order
  }
} const g_sizes;

struct RawAllocator {
  static void* allocate(unsigned int size) { return ::malloc(size); }
  static void release(void* p) { ::free(p); }
};

struct PlatformAllocator {
  static void* allocate(unsigned int size) { return Platform::malloc(size); }
  static void release(void* p) { Platform::free(p); }
};

template <class Allocator>
void pairs(benchmark::State& state) {
  unsigned int i = 0;
  for (auto _ : state) {
    void* p = Allocator::allocate(g_sizes.values[i++ % kSizeCount]);
    benchmark::DoNotOptimize(p);
    Allocator::release(p);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Allocator>
void live(benchmark::State& state) {
  std::vector<void*> blocks(kLiveBlocks);
  for (auto _ : state) {
    for (int i = 0; i < kLiveBlocks; ++i) blocks[i] = Allocator::allocate(g_sizes.values[i % kSizeCount]);
    benchmark::ClobberMemory();
    for (int i = 0; i < kLiveBlocks; ++i) Allocator::release(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kLiveBlocks);
}

void BM_RawPair(benchmark::State& state) { pairs<RawAllocator>(state); }
void BM_PlatformPair(benchmark::State& state) { pairs<PlatformAllocator>(state); }
void BM_RawLive(benchmark::State& state) { live<RawAllocator>(state); }
void BM_PlatformLive(benchmark::State& state) { live<PlatformAllocator>(state); }

// Tracking is on from the start of the run, before any benchmark allocates.
struct StartPlatform {
  StartPlatform() {
    kesh::PlatformConfig config;
    Platform::initialize(&config);
#if KESH_TRACKING
    benchmark::AddCustomContext("platform allocations", "tracked");
#else
    benchmark::AddCustomContext("platform allocations", "plain release (raw allocator)");
#endif
  }
} const g_start;

}  // namespace

BENCHMARK(BM_RawPair)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_PlatformPair)->Threads(1)->Threads(2)->UseRealTime();
// The allocator's state after a million blocks varies from run to run: take the median of five.
BENCHMARK(BM_RawLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_PlatformLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

KESH_BENCH_RATIO_FAMILY(BM_PlatformPair, BM_RawPair);
KESH_BENCH_RATIO_FAMILY(BM_PlatformLive, BM_RawLive);
KESH_BENCH_MAIN();
