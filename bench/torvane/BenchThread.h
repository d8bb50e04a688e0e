// BenchThread.h - what the object-stream benchmarks run their work on and how they time it: a
// thread whose stack is large enough for the deepest recursion of a contender (reserved once and
// reused, so that its pages stay resident as a long-lived thread's would), and the CPU time and
// page faults of the benchmark thread for one iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

// ---- a thread with a large stack ----------------------------------------------------------------

// A stack reserved with mmap (address space only: pages count as memory once touched), with a
// guard page below it.
struct StackRegion {
  unsigned char* base = nullptr;  // the guard page; the stack starts one page above
  size_t bytes = 0;               // usable bytes above the guard page

  static size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

  // Reserves `size` bytes (rounded up to pages); aborts when the address space is not there.
  explicit StackRegion(size_t size) {
    bytes = (size + pageSize() - 1) / pageSize() * pageSize();
    void* p = mmap(nullptr, bytes + pageSize(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) {
      std::fprintf(stderr, "cannot reserve a stack of %zu bytes\n", bytes);
      std::abort();
    }
    base = static_cast<unsigned char*>(p);
    mprotect(base, pageSize(), PROT_NONE);
  }
  ~StackRegion() { munmap(base, bytes + pageSize()); }
  StackRegion(const StackRegion&) = delete;
  StackRegion& operator=(const StackRegion&) = delete;

  // The bytes of the stack that are resident (touched since it was reserved).
  size_t residentBytes() const {
    const size_t pages = bytes / pageSize();
    std::vector<unsigned char> resident(pages);
    if (mincore(base + pageSize(), bytes, resident.data()) != 0) return 0;
    size_t count = 0;
    for (unsigned char r : resident) count += r & 1;
    return count * pageSize();
  }

  // Runs `body` on a new thread on this stack and waits for it.
  void run(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, base + pageSize(), bytes);
    pthread_t thread;
    auto trampoline = [](void* p) -> void* {
      (*static_cast<const std::function<void()>*>(p))();
      return nullptr;
    };
    if (pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)) != 0) {
      std::fprintf(stderr, "cannot start a thread with a stack of %zu bytes\n", bytes);
      std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  }
};

// The stack size of runOnBigStack: 1 GiB unless the benchmark sets it before its first run.
inline size_t& bigStackBytes() {
  static size_t bytes = 1024u * 1024u * 1024u;
  return bytes;
}

// Runs `body` on a thread with a stack of bigStackBytes() and waits for it. The stack is reserved
// once and reused by every call (one after the other), so that the pages a deep recursion touched
// stay resident, as a long-lived thread's would, instead of being faulted in anew by each run.
inline void runOnBigStack(const std::function<void()>& body) {
  static std::map<size_t, StackRegion*> regions;
  StackRegion*& region = regions[bigStackBytes()];
  if (region == nullptr) region = new StackRegion(bigStackBytes());
  region->run(body);
}

inline double threadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

inline long threadPageFaults() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Runs `work` once and reports its CPU time as the iteration's time. The counter "faults" is the
// average number of page faults the timed work took per iteration (the fault count is read
// outside the timed interval): memory the work gets from the system anew each iteration, which
// costs time that has nothing to do with the work itself.
template <class Work>
void timed(benchmark::State& state, Work&& work) {
  const long faults = threadPageFaults();
  const double start = threadSeconds();
  work();
  const double end = threadSeconds();
  state.SetIterationTime(end - start);
  benchmark::Counter& counter = state.counters["faults"];
  counter.value += static_cast<double>(threadPageFaults() - faults);
  counter.flags = benchmark::Counter::kAvgIterations;
}

}  // namespace
