// MemCopyBench.cpp - Platform::fastMemCopy against the C library's memcpy, 16-byte aligned
// buffers, from 16 B to 64 MiB: the small blocks that value encoders and containers copy, the
// sizes around the 4 MiB where the copy switches to non-temporal stores, and one far beyond.
#include <keshbase/Platform.h>

#include <cstdlib>
#include <cstring>

#include "BenchRatio.h"

namespace {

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

void BM_Memcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Buffers buffers(size);
  for (auto _ : state) {
    memcpy(buffers.target, buffers.source, size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_FastMemCopy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Buffers buffers(size);
  for (auto _ : state) {
    kesh::Platform::fastMemCopy(buffers.target, buffers.source, static_cast<unsigned int>(size));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

}  // namespace

// The two copies of one size run one after the other, so that a busy machine disturbs both alike
// (run with --benchmark_repetitions=5: the ratios then use the medians).
const int kRegistered = [] {
  for (int64_t size : {16, 64, 256, 4 << 10, 64 << 10, 1 << 20, 2 << 20, 4 << 20, 8 << 20, 64 << 20}) {
    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Arg(size);
    benchmark::RegisterBenchmark("BM_FastMemCopy", BM_FastMemCopy)->Arg(size);
  }
  return 0;
}();

KESH_BENCH_RATIO_FAMILY(BM_FastMemCopy, BM_Memcpy);
KESH_BENCH_MAIN();
