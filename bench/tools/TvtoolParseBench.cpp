// TvtoolParseBench.cpp - the tool's generic reader against the library's own reader.
//
// Both read the same 20,000-object stream (BenchGraph.h) from memory: the library's reader
// builds the objects of the real classes (the reference), the tool's reader only cuts the
// stream into field values (BM_GenericParse) and, as dump --json does, also formats every value
// with the classes' types (BM_GenericFormat). Times are the thread's CPU time per read.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectDatabase.h>

#include "BenchRatio.h"
#include "torvane/BenchGraph.h"

#include "ObjectStreamParser.h"
#include "ValueFormatter.h"

namespace {

const std::vector<unsigned char>& theStream() {
  static const std::vector<unsigned char> bytes = [] {
    torvane::ChunkProcessorBinary writer;
    return saveGraph(theGraph(), writer);
  }();
  return bytes;
}

void BM_LibraryLoad(benchmark::State& state) {
  benchTorvaneLoad<torvane::ChunkProcessorBinary>(state, theStream(),
                                                  [](torvane::ChunkProcessorBinary&) {});
}

void BM_GenericParse(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = theStream();
  for (auto _ : state) {
    timed(state, [&] {
      tvtool::ObjectStreamParser parser(bytes.data(), bytes.size());
      if (!parser.parseObjects()) state.SkipWithError(parser.getError().c_str());
      benchmark::DoNotOptimize(parser.values().data());
    });
  }
}

void BM_GenericFormat(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = theStream();
  for (auto _ : state) {
    timed(state, [&] {
      tvtool::ObjectStreamParser parser(bytes.data(), bytes.size());
      if (!parser.parseObjects()) state.SkipWithError(parser.getError().c_str());
      tvtool::ValueFormatter formatter(parser);
      size_t characters = 0;
      for (const auto& value : parser.values()) characters += formatter.format(value, true).size();
      benchmark::DoNotOptimize(characters);
    });
  }
}

BENCHMARK(BM_LibraryLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_GenericParse)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_GenericFormat)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
KESH_BENCH_RATIO_FAMILY(BM_GenericParse, BM_LibraryLoad);
KESH_BENCH_RATIO_FAMILY(BM_GenericFormat, BM_LibraryLoad);

}  // namespace

KESH_BENCH_MAIN();
