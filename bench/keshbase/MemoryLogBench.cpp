// MemoryLogBench.cpp - the cost of the memory log.
//
// At a call depth of about 20 frames:
//   BM_TrackedPair        tracked malloc + free of a block outside the logged region range
//   BM_LoggedPair         the same pair in the logged range: two stack captures, two records
//   BM_Capture            one stack capture as the library makes it (libunwind, per-thread cache)
//   BM_Backtrace          one capture with the C library's backtrace(), the reference
//
// libunwind also exports a weak `backtrace`, and this program links libunwind before the C
// library, so a plain call to backtrace() would bind to libunwind's and compare it with itself.
// The reference is therefore looked up in the C library by name.
// and, once, BM_LeakReport: the leak report (dumpTracker) of 10,000 leaked blocks in a log of
// 1,000,000 records. Ratios: logged pair against tracked pair, capture against backtrace().
//
// The log is switched on for regions 0x0100 to 0x01FF before the first PlatformConfig, written
// into a temporary directory that is removed at the end. Tracking builds only: the plain release
// build has no memory log.
#include <keshbase/Platform.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRatio.h"

using kesh::Platform;

namespace {

// Levels of atDepth; with the benchmark loop and the allocation below them a capture sees about
// 20 frames (reported as the counter "frames").
const int kDepth = 8;
const int kMaxFrames = 128;
const unsigned short kLoggedRegion = 0x0100;

// Calls `work` `depth` frames further down the stack.
template <class Work>
__attribute__((noinline)) void atDepth(int depth, Work& work) {
  if (depth <= 0) {
    work();
  } else {
    atDepth(depth - 1, work);
  }
  asm volatile("" ::: "memory");  // no tail call: every level keeps its frame
}

template <class Work>
void runAtDepth(benchmark::State& state, Work work) {
  for (auto _ : state) atDepth(kDepth, work);
  state.SetItemsProcessed(state.iterations());
}

void BM_TrackedPair(benchmark::State& state) {
  runAtDepth(state, [] { Platform::free(Platform::malloc(64)); });
}

void BM_LoggedPair(benchmark::State& state) {
  Platform::pushDebugRegion(kLoggedRegion);
  runAtDepth(state, [] { Platform::free(Platform::malloc(64)); });
  Platform::popDebugRegion();
}

void BM_Capture(benchmark::State& state) {
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
  void* frames[kMaxFrames];
  int count = 0;
  runAtDepth(state, [&] { count = unw_backtrace(frames, kMaxFrames); });
  state.counters["frames"] = count;
}

using BacktraceFunction = int (*)(void**, int);

// The C library's own backtrace(), not the one libunwind exports under the same name.
BacktraceFunction libcBacktrace() {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  return libc == nullptr ? nullptr : reinterpret_cast<BacktraceFunction>(dlsym(libc, "backtrace"));
}

void BM_Backtrace(benchmark::State& state) {
  const BacktraceFunction backtraceOfLibc = libcBacktrace();
  if (backtraceOfLibc == nullptr) {
    state.SkipWithError("backtrace() of the C library not found");
    return;
  }
  void* frames[kMaxFrames];
  int count = 0;
  runAtDepth(state, [&] { count = backtraceOfLibc(frames, kMaxFrames); });
  state.counters["frames"] = count;
}

// 495,000 logged pairs and 10,000 leaked blocks from ten call sites make 1,000,000 records; the
// report of the leaks is timed, the blocks are released afterwards.
__attribute__((noinline)) void* leakAt(int site) {
  void* p = site == 0 ? Platform::malloc(32) : leakAt(site - 1);
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

void BM_LeakReport(benchmark::State& state) {
  const std::string dump = std::string(getenv("KESH_MEMLOG_PATH")) + ".dump.txt";
  for (auto _ : state) {
    state.PauseTiming();
    Platform::pushDebugRegion(kLoggedRegion);
    std::vector<void*> leaks;
    for (int i = 0; i < 10000; ++i) {
      leaks.push_back(leakAt(i % 10));
      if (i < 5000) {
        for (int j = 0; j < 99; ++j) Platform::free(Platform::malloc(48));
      }
    }
    Platform::popDebugRegion();
    state.ResumeTiming();
    Platform::dumpTracker(dump.c_str());
    state.PauseTiming();
    for (void* p : leaks) Platform::free(p);
    state.ResumeTiming();
  }
  state.counters["records"] = 10000 + 5000 * 99 * 2;
  state.counters["leaks"] = 10000;
}

std::string g_directory;

void removeDirectory() {
  if (DIR* dir = opendir(g_directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') unlink((g_directory + "/" + entry->d_name).c_str());
    }
    closedir(dir);
  }
  rmdir(g_directory.c_str());
}

}  // namespace

// The report runs first, so that its log holds its own million records and nothing else.
BENCHMARK(BM_LeakReport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackedPair)->UseRealTime();
BENCHMARK(BM_LoggedPair)->Iterations(300000)->UseRealTime();
BENCHMARK(BM_Capture)->UseRealTime();
BENCHMARK(BM_Backtrace)->UseRealTime();

KESH_BENCH_RATIO("BM_LoggedPair/iterations:300000/real_time", "BM_TrackedPair/real_time");
KESH_BENCH_RATIO("BM_Capture/real_time", "BM_Backtrace/real_time");

int main(int argc, char** argv) {
#if KESH_TRACKING
  char pattern[] = "/tmp/kesh-memlog-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_directory = pattern;
  setenv("KESH_MEMLOG_PATH", (g_directory + "/bench").c_str(), 1);
  setenv("KESH_PLATFORM_CONFIG", "dd,55,99,memlog=100-1ff", 1);
  kesh::PlatformConfig config;
  Platform::initialize(&config);
  benchmark::AddCustomContext("memory log", "regions 0x0100-0x01FF");
  const int result = benchratio::runAndPrintRatios(argc, argv);
  removeDirectory();
  return result;
#else
  (void)argc;
  (void)argv;
  (void)removeDirectory;
  std::printf("MemoryLogBench: the plain release build has no memory log\n");
  return 0;
#endif
}
