// MemCopyBench.cpp - Platform::fastMemCopy against the C library's memcpy, 16-byte aligned
// buffers, from 16 B to 64 MiB: the small blocks that value encoders and containers copy, the
// sizes around the 16 MiB where the copy switches to non-temporal stores, and beyond.
//
// A copy of 16 bytes takes a few nanoseconds, about as long as the loop around it: where the
// compiler places the two contenders' loops (their alignment against the instruction fetch
// blocks) then moves a measurement by a quarter or more, with the copies themselves the same
// call. So both contenders run one loop, a function aligned to 64 bytes that takes the copy as
// a function pointer: the only difference between the two is the routine called. An iteration
// copies a batch of blocks one after the other (like an encoder filling its buffer), 4 KiB of
// them for the small sizes, so that one loop pass carries many copies. The repetitions of all
// runs are interleaved in random order and the ratios use their medians. A control runs the C
// library's copy a second time: its ratio shows how far the machine alone moves a ratio in the
// same run (below 16 MiB the kit's copy is that same call behind one compare).
#include <keshbase/Platform.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "BenchRatio.h"

namespace {

typedef void* (*CopyRoutine)(void*, const void*, size_t);

// The contenders, both called through a pointer: the C library's memcpy, and fastMemCopy as the
// kit's classes call it (its inline hand-off to memcpy included).
void* copyWithMemcpy(void* dst, const void* src, size_t n) { return memcpy(dst, src, n); }
void* copyWithFastMemCopy(void* dst, const void* src, size_t n) {
  return kesh::Platform::fastMemCopy(dst, src, static_cast<unsigned int>(n));
}

struct Buffers {
  unsigned char* source;
  unsigned char* target;
  explicit Buffers(size_t size)
      : source(static_cast<unsigned char*>(aligned_alloc(64, size))),
        target(static_cast<unsigned char*>(aligned_alloc(64, size))) {
    memset(source, 0x5A, size);
    memset(target, 0, size);
  }
  ~Buffers() {
    free(source);
    free(target);
  }
};

// Copies `blocks` blocks of `size` bytes, block k from source + k * size to target + k * size.
__attribute__((noinline, aligned(64))) void copyBatch(CopyRoutine copy, unsigned char* target,
                                                      const unsigned char* source, size_t size,
                                                      size_t blocks) {
  for (size_t k = 0; k < blocks; ++k) copy(target + k * size, source + k * size, size);
}

void runCopies(benchmark::State& state, CopyRoutine copy) {
  const size_t size = static_cast<size_t>(state.range(0));
  const size_t blocks = size < 4096 ? 4096 / size : 1;
  Buffers buffers(size * blocks);
  // Opaque to the optimiser, so that it cannot see which routine the loop calls.
  CopyRoutine volatile routine = copy;
  for (auto _ : state) {
    copyBatch(routine, buffers.target, buffers.source, size, blocks);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * blocks));
  state.counters["copies"] = static_cast<double>(blocks);
}

void BM_Memcpy(benchmark::State& state) { runCopies(state, copyWithMemcpy); }
void BM_FastMemCopy(benchmark::State& state) { runCopies(state, copyWithFastMemCopy); }
// The C library's memcpy once more: its ratio against BM_Memcpy is what the machine alone moves
// a ratio of this run, with the same code on both sides.
void BM_MemcpyControl(benchmark::State& state) { runCopies(state, copyWithMemcpy); }

// Many short repetitions: their medians move less with a neighbour's bursts than a few long ones.
const int kRepetitions = 21;
const double kMinSeconds = 0.1;

}  // namespace

const int kRegistered = [] {
  for (int64_t size : {16, 64, 256, 4 << 10, 64 << 10, 1 << 20, 2 << 20, 4 << 20, 8 << 20, 16 << 20, 32 << 20, 64 << 20}) {
    for (auto run : {std::make_pair("BM_Memcpy", BM_Memcpy),
                     std::make_pair("BM_FastMemCopy", BM_FastMemCopy),
                     std::make_pair("BM_MemcpyControl", BM_MemcpyControl)}) {
      benchmark::RegisterBenchmark(run.first, run.second)
          ->Arg(size)
          ->Repetitions(kRepetitions)
          ->MinTime(kMinSeconds)
          ->ReportAggregatesOnly(true);
    }
  }
  return 0;
}();

KESH_BENCH_RATIO_FAMILY(BM_FastMemCopy, BM_Memcpy);
KESH_BENCH_RATIO_FAMILY(BM_MemcpyControl, BM_Memcpy);

int main(int argc, char** argv) { return ::benchratio::runInterleavedAndPrintRatios(argc, argv); }
