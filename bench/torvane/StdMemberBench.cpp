// StdMemberBench.cpp - the object-stream graph with the standard library's containers as members
// (std::string, std::vector<int>, std::vector<StdNode*>) against the same graph with the kit's
// (String, Extensible<int>, Extensible<Node*>): binary save and load through the same processor,
// in one run, repetitions interleaved. Both streams hold the same bytes but for the class name.
//
// Target: the standard-library graph saves and loads within 1.1x of the kit's.
#include <torvane/ChunkProcessorBinary.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "torvane/BenchGraph.h"

namespace {

const int kRepetitions = 9;
const double kMinSeconds = 0.2;

int sizeOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

template <class N>
const std::vector<unsigned char>& streamOf(int n) {
  static std::map<int, std::vector<unsigned char>> streams;
  auto it = streams.find(n);
  if (it == streams.end()) {
    torvane::ChunkProcessorBinary writer;
    writer.setEndian(torvane::ChunkProcessorBinary::kENDIAN_LITTLE);
    it = streams.emplace(n, saveGraph(theGraph<N>(n), writer)).first;
  }
  return it->second;
}

template <class N>
void benchSave(benchmark::State& state) {
  benchTorvaneSave<torvane::ChunkProcessorBinary, N>(state, sizeOf(state));
}

template <class N>
void benchLoad(benchmark::State& state) {
  const int n = sizeOf(state);
  const std::vector<unsigned char>& bytes = streamOf<N>(n);
  benchTorvaneLoad<torvane::ChunkProcessorBinary, N>(
      state, bytes, [](torvane::ChunkProcessorBinary&) {}, n);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_KitSave(benchmark::State& state) { benchSave<Node>(state); }
void BM_StdSave(benchmark::State& state) { benchSave<StdNode>(state); }
void BM_KitLoad(benchmark::State& state) { benchLoad<Node>(state); }
void BM_StdLoad(benchmark::State& state) { benchLoad<StdNode>(state); }

// The two streams differ only where the class name stands (StdNode is three characters longer):
// the same values in the same encodings.
bool sameBytesButTheName(int n) {
  std::vector<unsigned char> kit = streamOf<Node>(n);
  std::vector<unsigned char> std = streamOf<StdNode>(n);
  const std::string kitName = "benchgraph::Node", stdName = "benchgraph::StdNode";
  auto strip = [](std::vector<unsigned char>& bytes, const std::string& name) {
    // Header (16 bytes) and padding aside: the payload with the class name's text removed (its
    // count takes one byte in the original form, four in the wide one).
    const size_t width = std::string(bytes.begin(), bytes.begin() + 4) == "TRVW" ? 4 : 1;
    std::string text(bytes.begin() + 16, bytes.end());
    const size_t at = text.find(name);
    if (at != std::string::npos && at >= width) text.erase(at - width, name.size() + width + 1);
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
  };
  return strip(kit, kitName) == strip(std, stdName);
}

}  // namespace

KESH_BENCH_RATIO_FAMILY(BM_StdSave, BM_KitSave);
KESH_BENCH_RATIO_FAMILY(BM_StdLoad, BM_KitLoad);

int main(int argc, char** argv) {
  // As the object-stream benchmark: one arena, freed memory kept, so that no iteration pays for
  // fresh pages the previous one gave back.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  mallopt(M_MMAP_MAX, 0);
  const int sizes[] = {kObjects, 200000};
  for (const char* name : {"BM_KitSave", "BM_StdSave", "BM_KitLoad", "BM_StdLoad"}) {
    const std::string op(name);
    auto function = op == "BM_KitSave"   ? BM_KitSave
                    : op == "BM_StdSave" ? BM_StdSave
                    : op == "BM_KitLoad" ? BM_KitLoad
                                         : BM_StdLoad;
    for (const int n : sizes) {
      benchmark::RegisterBenchmark(name, function)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->MinTime(kMinSeconds)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true);
    }
  }
  std::map<std::string, double> times;
  const int result = ::benchratio::runInterleavedAndPrintRatios(argc, argv, &times);
  for (const int n : sizes) {
    std::printf("the same values in the same encodings at %d objects: %s\n", n,
                sameBytesButTheName(n) ? "yes" : "NO");
  }
  std::printf("target: BM_StdSave and BM_StdLoad within 1.10x of BM_KitSave and BM_KitLoad\n");
  return result;
}
