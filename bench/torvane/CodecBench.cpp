// CodecBench.cpp - the run-length, LZSS and LZW adapters against zlib (levels 1 and 6), LZ4 and
// memcpy, compressing and decompressing 4 MiB of three kinds of data.
//
// Inputs (argument of every benchmark): 0 records of a binary object stream (small records with
// counting ids, small or zero fields and repeated names), 1 random bytes, 2 English-like text.
// Throughput is MB/s of uncompressed data both ways. The adapters run over a memory stream, as
// the serializer uses them, writing and reading the 4 MiB in one call. Every run is compared
// with zlib level 1 on the same input and direction; after the runs a table lists throughput and
// compressed size of each codec.
#include <torvane/MemoryStream.h>
#include <torvane/StreamAdapterLZSS.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/StreamAdapterRLE.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#if KESH_HAVE_ZLIB
#include <zlib.h>
#endif
#if KESH_HAVE_LZ4
#include <lz4.h>
#endif

#include "BenchRatio.h"
#include "support/TestData.h"

namespace {

using kesh_testdata::Bytes;
// 4 << 20 is 4,194,304 bytes, the size of each input and the figure every throughput and size
// percentage in this file divides by.
const size_t kInputSize = 4u << 20;
// Indexed like the inputs array in input(), so the table can label a result by the benchmark
// argument that produced it.
const char* const kInputNames[] = {"objects", "random", "text"};

// The index must be 0 to 2, which DenseRange(0, 2) supplies. The static array is built on the
// first call, and each benchmark calls this before starting its LoopClock, so generating the
// inputs is never timed.
const Bytes& input(int index) {
  // The generators of the tests (support/TestData.h), with the seeds of their round-trip tables.
  static const Bytes inputs[3] = {kesh_testdata::objectStreamBytes(kInputSize, 17),
                                  kesh_testdata::randomBytes(kInputSize, 7), kesh_testdata::textBytes(kInputSize, 13)};
  return inputs[index];
}

// ---- codecs --------------------------------------------------------------------------------------

template <class Adapter>
void adapterCompress(const Bytes& data, torvane::MemoryStream& sink) {
  // Sizes the write buffer at the input plus an eighth plus 1024 bytes, 4,719,616 for 4 MiB, so a
  // codec that grows random input still has room.
  sink.initializeWriteBuffer(static_cast<unsigned int>(data.size() + data.size() / 8 + 1024));
  // The adapter is a local, so its lifetime ends before compressAdapter reads the write size.
  Adapter adapter;
  adapter.attach(&sink, false);
  adapter.write(data.data(), static_cast<unsigned int>(data.size()));
}

template <class Adapter>
size_t adapterDecompress(const Bytes& packed, Bytes& out) {
  torvane::MemoryStream source;
  source.initializeReadBuffer(packed.data(), static_cast<unsigned int>(packed.size()));
  Adapter adapter;
  adapter.attach(&source, false);
  // Returns the count read, which decompressAdapter compares with the input size.
  return adapter.read(out.data(), static_cast<unsigned int>(out.size()));
}

#if KESH_HAVE_ZLIB
Bytes zlibPack(const Bytes& data, int level) {
  // compressBound gives zlib's worst-case output. compress2 then rewrites size to the real
  // compressed length, and resize trims the buffer to it.
  uLongf size = compressBound(data.size());
  Bytes out(size);
  compress2(out.data(), &size, data.data(), data.size(), level);
  out.resize(size);
  return out;
}
#endif

#if KESH_HAVE_LZ4
Bytes lz4Pack(const Bytes& data) {
  // Sized at LZ4's worst case, so compression of any 4 MiB input fits in one call.
  Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
  const int size = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                        static_cast<int>(data.size()), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(size));
  return out;
}
#endif

// ---- results for the closing table -------------------------------------------------------------

struct Result {
  // MB/s from LoopClock. It stays zero until that direction has run for the input.
  double compressMBs = 0;
  double decompressMBs = 0;
  // Zero marks an input with no result, and the table skips that row.
  size_t packedSize = 0;
};

// A function-local static, created on first use. TablePrinter's constructor calls this first so
// the map outlives the printer's destructor.
std::map<std::string, Result[3]>& results() {
  static std::map<std::string, Result[3]> all;
  return all;
}

// Measures the benchmark's loop in CPU time of the running thread, for the table: on a shared
// machine that is what the codec itself costs. The last run of a benchmark (the one Google
// Benchmark reports) is the one kept.
class LoopClock {
 public:
  LoopClock() : _start(now()) {}
  double mbPerSecond(const benchmark::State& state) const {
    const double seconds = now() - _start;
    // Counts each iteration as 4,194,304 bytes over 1e6-byte megabytes. For example, 10 iterations
    // in 0.5 s give 41,943,040 / 0.5 / 1e6 ≈ 83.9 MB/s. A zero interval yields 0 instead of
    // dividing by zero.
    return seconds > 0 ? static_cast<double>(state.iterations()) * kInputSize / seconds / 1e6 : 0;
  }

 private:
  static double now() {
    timespec t;
    // Thread CPU time, so time the thread spends descheduled is not counted.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  double _start;
};

void finish(benchmark::State& state, const char* codec, bool compress, size_t packedSize, const LoopClock& clock) {
  // Lets Google Benchmark print its own bytes-per-second column next to the table's figures.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
  // Compressed size over input size. For example, 1 MiB packed from 4 MiB shows 0.25.
  state.counters["ratio"] = static_cast<double>(packedSize) / kInputSize;
  // operator[] creates the codec's entry on first use, with all three Results zeroed. The codec
  // string must match the names the table iterates over, or the row is never printed.
  Result& result = results()[codec][state.range(0)];
  (compress ? result.compressMBs : result.decompressMBs) = clock.mbPerSecond(state);
  // Both directions write this. Compression stores the last iteration's size and decompression the
  // size of the data it unpacks, so whichever runs later overwrites.
  result.packedSize = packedSize;
}

// ---- benchmarks ----------------------------------------------------------------------------------

template <class Adapter>
void compressAdapter(benchmark::State& state, const char* codec) {
  const Bytes& data = input(static_cast<int>(state.range(0)));
  torvane::MemoryStream sink;
  size_t size = 0;
  LoopClock clock;
  for (auto _ : state) {
    adapterCompress<Adapter>(data, sink);
    // Only the last iteration's size is kept for the table and counter.
    size = sink.getWriteSize();
    benchmark::DoNotOptimize(sink.getWriteBuffer());
  }
  finish(state, codec, true, size, clock);
}

template <class Adapter>
void decompressAdapter(benchmark::State& state, const char* codec) {
  const Bytes& data = input(static_cast<int>(state.range(0)));
  // Packed once, before the clock starts, so only decompression is measured.
  const Bytes packed = kesh_testdata::compress<Adapter>(data);
  Bytes out(data.size());
  LoopClock clock;
  for (auto _ : state) {
    const size_t size = adapterDecompress<Adapter>(packed, out);
    // The 4 MiB comparison sits inside the loop, so its cost is included in the measured time.
    if (size != data.size() || out != data) state.SkipWithError("decompressed data differs");
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, codec, false, packed.size(), clock);
}

// The string is the key under which results are stored and the label printed in the table.
void BM_CompressRLE(benchmark::State& state) { compressAdapter<torvane::StreamAdapterRLE>(state, "RLE"); }
void BM_DecompressRLE(benchmark::State& state) { decompressAdapter<torvane::StreamAdapterRLE>(state, "RLE"); }
void BM_CompressLZSS(benchmark::State& state) { compressAdapter<torvane::StreamAdapterLZSS>(state, "LZSS"); }
void BM_DecompressLZSS(benchmark::State& state) { decompressAdapter<torvane::StreamAdapterLZSS>(state, "LZSS"); }
void BM_CompressLZW(benchmark::State& state) { compressAdapter<torvane::StreamAdapterLZW>(state, "LZW"); }
void BM_DecompressLZW(benchmark::State& state) { decompressAdapter<torvane::StreamAdapterLZW>(state, "LZW"); }

#if KESH_HAVE_ZLIB
void compressZlib(benchmark::State& state, int level, const char* codec) {
  const Bytes& data = input(static_cast<int>(state.range(0)));
  Bytes out(compressBound(data.size()));
  uLongf size = 0;
  LoopClock clock;
  for (auto _ : state) {
    // compress2 overwrites size with the compressed length. Without this reset, the next call
    // would see that smaller figure as the buffer's capacity.
    size = out.size();
    compress2(out.data(), &size, data.data(), data.size(), level);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, codec, true, size, clock);
}

void decompressZlib(benchmark::State& state, int level, const char* codec) {
  const Bytes& data = input(static_cast<int>(state.range(0)));
  const Bytes packed = zlibPack(data, level);
  Bytes out(data.size());
  LoopClock clock;
  for (auto _ : state) {
    // Same in/out reset as for compress2: uncompress reads this as capacity and writes back the
    // decompressed length.
    uLongf size = out.size();
    uncompress(out.data(), &size, packed.data(), packed.size());
    // Only the length is checked here, not the content.
    if (size != data.size()) state.SkipWithError("decompressed size differs");
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, codec, false, packed.size(), clock);
}

void BM_CompressZlib1(benchmark::State& state) { compressZlib(state, 1, "zlib-1"); }
void BM_DecompressZlib1(benchmark::State& state) { decompressZlib(state, 1, "zlib-1"); }
void BM_CompressZlib6(benchmark::State& state) { compressZlib(state, 6, "zlib-6"); }
void BM_DecompressZlib6(benchmark::State& state) { decompressZlib(state, 6, "zlib-6"); }
#endif

#if KESH_HAVE_LZ4
void BM_CompressLZ4(benchmark::State& state) {
  const Bytes& data = input(static_cast<int>(state.range(0)));
  Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
  int size = 0;
  LoopClock clock;
  for (auto _ : state) {
    size = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(data.size()), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, "LZ4", true, static_cast<size_t>(size), clock);
}

void BM_DecompressLZ4(benchmark::State& state) {
  const Bytes& data = input(static_cast<int>(state.range(0)));
  const Bytes packed = lz4Pack(data);
  Bytes out(data.size());
  LoopClock clock;
  for (auto _ : state) {
    // A negative return, LZ4's error signal, also fails the size comparison below and marks the
    // run as an error.
    const int size = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.data()),
                                         static_cast<int>(packed.size()), static_cast<int>(out.size()));
    if (size != static_cast<int>(data.size())) state.SkipWithError("decompressed size differs");
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, "LZ4", false, packed.size(), clock);
}
#endif

// The ceiling: one copy of the 4 MiB, counted both as compression and decompression.
void memcpyRun(benchmark::State& state, bool compress) {
  const Bytes& data = input(static_cast<int>(state.range(0)));
  Bytes out(data.size());
  LoopClock clock;
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat memory as read and written, so the copy is not dropped as dead.
    benchmark::ClobberMemory();
  }
  // The packed size equals the input size, giving memcpy a size of 100% and a ratio of 1.
  finish(state, "memcpy", compress, data.size(), clock);
}
void BM_CompressMemcpy(benchmark::State& state) { memcpyRun(state, true); }
void BM_DecompressMemcpy(benchmark::State& state) { memcpyRun(state, false); }

// ---- the closing table ---------------------------------------------------------------------------

struct TablePrinter {
  // The results outlive the printer: built first, destroyed after it.
  TablePrinter() { results(); }
  // Runs during static destruction, after all benchmarks have finished, so every stored Result is
  // final.
  ~TablePrinter() {
    // With no benchmark run, nothing is printed.
    if (results().empty()) return;
    // zlib level 1 is the baseline for the three relative columns.
    const auto reference = results().find("zlib-1");
    std::printf("\n%-8s %-8s %12s %12s %10s %10s %10s %10s\n", "codec", "input", "comp MB/s", "decomp MB/s",
                "size %", "comp/z1", "decomp/z1", "size/z1");
    // A fixed row order. Codecs whose benchmarks were not compiled or not run have no map entry
    // and are skipped below.
    for (const char* codec : {"RLE", "LZSS", "LZW", "zlib-1", "zlib-6", "LZ4", "memcpy"}) {
      const auto found = results().find(codec);
      if (found == results().end()) continue;
      for (int i = 0; i < 3; ++i) {
        const Result& r = found->second[i];
        // Skips inputs this codec never ran, for example when a benchmark filter excluded them.
        if (r.packedSize == 0) continue;
        std::printf("%-8s %-8s %12.1f %12.1f %9.1f%%", codec, kInputNames[i], r.compressMBs, r.decompressMBs,
                    100.0 * r.packedSize / kInputSize);
        // Relative columns appear only when zlib level 1 has a result for the same input.
        // Otherwise the row ends after the size.
        if (reference != results().end() && reference->second[i].packedSize != 0) {
          const Result& z = reference->second[i];
          std::printf(" %9.2fx %9.2fx %9.2fx", r.compressMBs / z.compressMBs, r.decompressMBs / z.decompressMBs,
                      static_cast<double>(r.packedSize) / z.packedSize);
        }
        std::printf("\n");
      }
    }
    std::printf("(comp/z1, decomp/z1: throughput against zlib level 1, above 1 is faster; size/z1: compressed "
                "size against zlib level 1, below 1 is smaller)\n");
    std::fflush(stdout);
  }
} gTablePrinter;

}  // namespace

// DenseRange(0, 2) registers arguments 0, 1 and 2, the three input indices. MinTime(0.5) asks for
// at least half a second of runs per argument.
#define KESH_CODEC_BENCH(name) BENCHMARK(name)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(0.5)
KESH_CODEC_BENCH(BM_CompressRLE);
KESH_CODEC_BENCH(BM_DecompressRLE);
KESH_CODEC_BENCH(BM_CompressLZSS);
KESH_CODEC_BENCH(BM_DecompressLZSS);
KESH_CODEC_BENCH(BM_CompressLZW);
KESH_CODEC_BENCH(BM_DecompressLZW);
#if KESH_HAVE_ZLIB
KESH_CODEC_BENCH(BM_CompressZlib1);
KESH_CODEC_BENCH(BM_DecompressZlib1);
KESH_CODEC_BENCH(BM_CompressZlib6);
KESH_CODEC_BENCH(BM_DecompressZlib6);
#endif
#if KESH_HAVE_LZ4
KESH_CODEC_BENCH(BM_CompressLZ4);
KESH_CODEC_BENCH(BM_DecompressLZ4);
#endif
KESH_CODEC_BENCH(BM_CompressMemcpy);
KESH_CODEC_BENCH(BM_DecompressMemcpy);

// Time per run against zlib level 1 on the same input: below 1 is faster.
KESH_BENCH_RATIO_FAMILY(BM_CompressRLE, BM_CompressZlib1);
// Pairs each decompression benchmark with zlib level 1 decompression, the same direction, on each
// input.
KESH_BENCH_RATIO_FAMILY(BM_DecompressRLE, BM_DecompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_CompressLZSS, BM_CompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_DecompressLZSS, BM_DecompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_CompressLZW, BM_CompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_DecompressLZW, BM_DecompressZlib1);
// zlib level 6 is measured against level 1 like the other codecs.
KESH_BENCH_RATIO_FAMILY(BM_CompressZlib6, BM_CompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_DecompressZlib6, BM_DecompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_CompressLZ4, BM_CompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_DecompressLZ4, BM_DecompressZlib1);
// memcpy's ratio shows how far zlib level 1 is from a plain copy.
KESH_BENCH_RATIO_FAMILY(BM_CompressMemcpy, BM_CompressZlib1);
KESH_BENCH_RATIO_FAMILY(BM_DecompressMemcpy, BM_DecompressZlib1);

KESH_BENCH_MAIN();
