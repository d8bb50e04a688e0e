// BinaryStreamBench.cpp - saving and loading one graph of 20,000 objects (BenchGraph.h) as a
// binary object stream in memory, against a hand-written dump of the same data without schema,
// cereal's binary archive and Boost.Serialization's binary archive on the same graph.
//
// Every contender runs on a thread with a large stack (cereal and Boost recurse along the chain
// of `next` links). Save includes collecting the graph and releasing what the save built; load
// ends when the graph is in memory (releasing it is not timed). The time of an iteration is the
// CPU time of that thread (user and system), which other processes on a shared machine inflate
// less than the wall-clock time, but still do (through the caches and the memory bandwidth they
// share): the repetitions of all contenders therefore run interleaved in random order. Each run
// reports the stream size in the counter "bytes" and the page faults an iteration took in
// "faults"; the main prints the ratios against cereal, Boost and the hand-written dump, and the
// peak memory.
#include <torvane/ChunkProcessorBinary.h>

#include "BenchRatio.h"
#include "torvane/BenchReference.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if KESH_HAVE_CEREAL
#include <cereal/archives/binary.hpp>
#endif
#if KESH_HAVE_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#endif

namespace {

void BM_TorvaneSave(benchmark::State& state) {
  benchTorvaneSave<torvane::ChunkProcessorBinary>(state);
}

void BM_TorvaneLoad(benchmark::State& state) {
  torvane::ChunkProcessorBinary writer;
  writer.setEndian(torvane::ChunkProcessorBinary::kENDIAN_LITTLE);
  const std::vector<unsigned char> bytes = saveGraph(theGraph(), writer);
  benchTorvaneLoad<torvane::ChunkProcessorBinary>(state, bytes,
                                                  [](torvane::ChunkProcessorBinary&) {});
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// ---- a hand-written dump of the same data, without schema ---------------------------------------

template <class T>
void put(std::vector<unsigned char>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}
template <class T>
T get(const unsigned char*& p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  p += sizeof(T);
  return value;
}

// Ids are positions in the node vector (the graph is numbered by the caller).
std::vector<unsigned char> dumpPlain(const std::vector<std::unique_ptr<PlainNode>>& nodes) {
  std::vector<unsigned char> out;
  out.reserve(2 * 1024 * 1024);
  put<int>(out, static_cast<int>(nodes.size()));
  for (const auto& p : nodes) {
    put(out, p->id);
    put(out, p->weight);
    put(out, static_cast<unsigned char>(p->flag));
    put(out, static_cast<unsigned short>(p->name.size()));
    out.insert(out.end(), p->name.begin(), p->name.end());
    put(out, static_cast<int>(p->values.size()));
    for (int v : p->values) put(out, v);
    put(out, p->next->id);
    put(out, static_cast<int>(p->links.size()));
    for (const PlainNode* q : p->links) put(out, q->id);
  }
  return out;
}

std::vector<std::unique_ptr<PlainNode>> undumpPlain(const std::vector<unsigned char>& in) {
  const unsigned char* p = in.data();
  const int n = get<int>(p);
  std::vector<std::unique_ptr<PlainNode>> nodes(static_cast<size_t>(n));
  for (auto& node : nodes) node.reset(new PlainNode());
  for (auto& node : nodes) {
    node->id = get<int>(p);
    node->weight = get<float>(p);
    node->flag = get<unsigned char>(p) != 0;
    const unsigned short length = get<unsigned short>(p);
    node->name.assign(reinterpret_cast<const char*>(p), length);
    p += length;
    node->values.resize(static_cast<size_t>(get<int>(p)));
    for (int& v : node->values) v = get<int>(p);
    node->next = nodes[static_cast<size_t>(get<int>(p))].get();
    node->links.resize(static_cast<size_t>(get<int>(p)));
    for (PlainNode*& q : node->links) q = nodes[static_cast<size_t>(get<int>(p))].get();
  }
  return nodes;
}

void BM_HandWrittenSave(benchmark::State& state) {
  const auto nodes = buildNodes<PlainNode>();
  timeSaves(state, [&] { return dumpPlain(nodes); });
}

void BM_HandWrittenLoad(benchmark::State& state) {
  const std::vector<unsigned char> bytes = dumpPlain(buildNodes<PlainNode>());
  runOnBigStack([&] {
    for (auto _ : state) {
      std::vector<std::unique_ptr<PlainNode>> nodes;
      timed(state, [&] { nodes = undumpPlain(bytes); });
      nodes.clear();
    }
  });
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// ---- cereal -----------------------------------------------------------------------------------

#if KESH_HAVE_CEREAL
std::string saveCerealBinary(const std::shared_ptr<CerealNode>& root) {
  return saveCereal<cereal::BinaryOutputArchive>(root);
}

void BM_CerealSave(benchmark::State& state) { benchCerealSave(state, saveCerealBinary); }

void BM_CerealLoad(benchmark::State& state) {
  benchCerealLoad(state, saveCerealBinary, loadCereal<cereal::BinaryInputArchive>);
}
#endif

// ---- Boost.Serialization ----------------------------------------------------------------------

#if KESH_HAVE_BOOST
template <class Archive>
void BoostNode::serialize(Archive& archive, unsigned int) {
  archive& id& weight& flag& name& values& next& links;
}

void BM_BoostSave(benchmark::State& state) {
  benchBoostSave<boost::archive::binary_oarchive>(state);
}

void BM_BoostLoad(benchmark::State& state) {
  benchBoostLoad<boost::archive::binary_oarchive, boost::archive::binary_iarchive>(state);
}
#endif

// Repetitions of every contender; the ratios use their medians.
const int kRepetitions = 9;

}  // namespace

BENCHMARK(BM_TorvaneSave)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TorvaneLoad)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HandWrittenSave)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HandWrittenLoad)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
#if KESH_HAVE_CEREAL
BENCHMARK(BM_CerealSave)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CerealLoad)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_CerealSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_CerealLoad);
#endif
#if KESH_HAVE_BOOST
BENCHMARK(BM_BoostSave)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostLoad)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_BoostSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_BoostLoad);
#endif
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_HandWrittenSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_HandWrittenLoad);

int main(int argc, char** argv) {
  // Every contender frees its whole graph between iterations: the C library keeps that memory
  // instead of returning it to the system and faulting it in again in the next iteration.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  const int result = ::benchratio::runInterleavedAndPrintRatios(argc, argv);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this run: %ld KiB\n", usage.ru_maxrss);
  return result;
}
