// PlatformStressTest.cpp - four threads allocating, reallocating and freeing at random under
// changing debug regions, then every counter of the tracker checked against what they did.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "keshbase/PlatformTestSupport.h"

using kesh::Platform;

namespace {

// What one thread did, to be compared with the tracker's counters.
struct Work {
  unsigned int allocations = 0;  // malloc, memalign and realloc of null
  unsigned int reallocations = 0;
  unsigned int frees = 0;
  bool intact = true;  // every block kept its contents and alignment
};

struct Block {
  unsigned char* p;
  unsigned int size;
  unsigned int alignment;  // 0: malloc
  unsigned char pattern;
};

bool holds(const Block& block, unsigned int size) {
  for (unsigned int i = 0; i < size; ++i) {
    if (block.p[i] != static_cast<unsigned char>(block.pattern + i)) return false;
  }
  return true;
}

void stamp(Block& block) {
  for (unsigned int i = 0; i < block.size; ++i) block.p[i] = static_cast<unsigned char>(block.pattern + i);
}

bool aligned(const Block& block) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(block.p);
  if (at % 16 != 0) return false;
#if KESH_TRACKING
  // The tracker keeps an alignment beyond 64 bytes through realloc.
  if (block.alignment > 64 && at % block.alignment != 0) return false;
#endif
  return true;
}

void churn(unsigned int seed, int operations, Work& work) {
  std::mt19937 random(seed);
  auto below = [&](unsigned int n) { return static_cast<unsigned int>(random() % n); };
  const unsigned int alignments[] = {16, 32, 64, 128, 256, 4096};
  std::vector<Block> live;
  int depth = 0;
  // A block just made or moved: check where it lies and stamp its pattern over all of it.
  auto settle = [&](Block& block) {
    if (!aligned(block)) work.intact = false;
    stamp(block);
  };

  for (int op = 1; op <= operations; ++op) {
    const unsigned int choice = below(100);
    const unsigned int size = below(10) == 0 ? below(5000) : below(300);
    if (choice < 8) {
      if (depth < 20) {
        Platform::pushDebugRegion(static_cast<unsigned short>(random()));
        ++depth;
      }
    } else if (choice < 15) {
      if (depth > 0) {
        Platform::popDebugRegion();
        --depth;
      }
    } else if (choice < 40 || live.empty()) {
      live.push_back({static_cast<unsigned char*>(Platform::malloc(size)), size, 0,
                      static_cast<unsigned char>(random())});
      settle(live.back());
      ++work.allocations;
    } else if (choice < 50) {
      const unsigned int alignment = alignments[below(6)];
      live.push_back({static_cast<unsigned char*>(Platform::memalign(alignment, size)), size, alignment,
                      static_cast<unsigned char>(random())});
      if (reinterpret_cast<uintptr_t>(live.back().p) % alignment != 0) work.intact = false;
      settle(live.back());
      ++work.allocations;
    } else if (choice < 53) {
      live.push_back({static_cast<unsigned char*>(Platform::realloc(nullptr, size)), size, 0,
                      static_cast<unsigned char>(random())});
      settle(live.back());
      ++work.allocations;
    } else if (choice < 75) {
      Block& block = live[below(static_cast<unsigned int>(live.size()))];
      if (!holds(block, block.size)) work.intact = false;
      const unsigned int kept = size < block.size ? size : block.size;
      block.p = static_cast<unsigned char*>(Platform::realloc(block.p, size));
      if (!holds(block, kept)) work.intact = false;
      block.size = size;
      settle(block);
      ++work.reallocations;
    } else {
      const size_t index = below(static_cast<unsigned int>(live.size()));
      if (!holds(live[index], live[index].size)) work.intact = false;
      Platform::validateMemoryBlock(live[index].p);  // halts on a damaged fence
      Platform::free(live[index].p);
      live[index] = live.back();
      live.pop_back();
      ++work.frees;
    }
    if (op % 5000 == 0) Platform::checkMemoryBlocks(nullptr);  // every thread's blocks
  }
  for (const Block& block : live) {
    if (!holds(block, block.size)) work.intact = false;
    Platform::free(block.p);
    ++work.frees;
  }
  while (depth-- > 0) Platform::popDebugRegion();
}

struct Snapshot {
  unsigned int size, count, allocs, reallocs, frees;
  Platform::MemInfo groups[256];

  static Snapshot take() {
    Snapshot s = {};
    s.size = Platform::getAllocSize();
    s.count = Platform::getAllocCount();
    s.allocs = Platform::getTotalAllocCount();
    s.reallocs = Platform::getTotalReallocCount();
    s.frees = Platform::getTotalFreeCount();
    for (unsigned int group = 0; group < 256; ++group) Platform::getMemInfo(s.groups[group], group << 8);
    return s;
  }
};

// Catches lost updates of the counters and statistics, list corruption (the fence walks and
// frees would hit damaged headers), blocks handed out twice (contents overwritten by another
// thread) and region stacks mixed between threads (statistics would not return to the start).
TEST(PlatformStressTest, FourThreadsKeepCountersExact) {
#if KESH_TRACKING
  kesh_test::startTracking();
#endif
  const int kThreads = 4;
  const int kOperations = 30000;
  [[maybe_unused]] const Snapshot start = Snapshot::take();
  const unsigned short region = Platform::getCurrentDebugRegion();

  Work work[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(churn, 1234u + t, kOperations, std::ref(work[t]));
  for (std::thread& thread : threads) thread.join();

  Work total;
  for (const Work& w : work) {
    EXPECT_TRUE(w.intact);
    total.allocations += w.allocations;
    total.reallocations += w.reallocations;
    total.frees += w.frees;
  }
  EXPECT_EQ(total.allocations, total.frees);
  EXPECT_EQ(Platform::getCurrentDebugRegion(), region);

  const Snapshot end = Snapshot::take();
#if KESH_TRACKING
  EXPECT_EQ(end.size, start.size);
  EXPECT_EQ(end.count, start.count);
  EXPECT_EQ(end.allocs - start.allocs, total.allocations);
  EXPECT_EQ(end.reallocs - start.reallocs, total.reallocations);
  EXPECT_EQ(end.frees - start.frees, total.frees);
  for (int group = 0; group < 256; ++group) {
    EXPECT_EQ(end.groups[group].allocSize, start.groups[group].allocSize) << "group " << group;
    EXPECT_EQ(end.groups[group].allocCount, start.groups[group].allocCount) << "group " << group;
  }
#else
  EXPECT_EQ(end.count, 0u);  // no tracker in the plain build
#endif
}

}  // namespace
