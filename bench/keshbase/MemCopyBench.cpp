// MemCopyBench.cpp - Platform::fastMemCopy against the C library's memcpy, 16-byte aligned
// buffers, at 64 B, 4 KiB, 2 MiB and 64 MiB.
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

BENCHMARK(BM_Memcpy)->Arg(64)->Arg(4 << 10)->Arg(2 << 20)->Arg(64 << 20);
BENCHMARK(BM_FastMemCopy)->Arg(64)->Arg(4 << 10)->Arg(2 << 20)->Arg(64 << 20);

KESH_BENCH_RATIO_FAMILY(BM_FastMemCopy, BM_Memcpy);
KESH_BENCH_MAIN();
