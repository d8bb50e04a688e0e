// SerializerBench.cpp - what the serializer front end costs on top of the format processor.
//
// One graph of 20,000 objects (a counted ring with shared links, a value of several kinds each)
// is saved to a file and loaded back in two ways: through Serializer (handler lookup, database
// naming and meta texts, and the safe save: temporary file, flush, fsync, rename over the old
// file) and, as reference, with an ObjectDatabase and a ChunkProcessorBinary writing straight to
// a FileStream opened in place (no sync, the old file truncated first). Times are real times,
// because the sync is waiting, not computing; each runs three times and the median counts (the
// first loads after the saves pay for warming the allocator). The main prints the ratios.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/FileStream.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include "BenchRatio.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace serbench {

class Cell : public torvane::Object {
  TORVANE_CLASS(Cell)
 public:
  int _nId = 0;
  float _fValue = 0;
  torvane::String _name;
  Cell* _pNext = nullptr;
  torvane::Extensible<Cell*, 2> _links;
};
TORVANE_IMPLEMENT_CLASS(Cell, torvane::Object, "serbench::Cell", torvane::Libtorvane)
TORVANE_FIELDS(Cell) {
  TORVANE_PRIMITIVE(_nId);
  TORVANE_PRIMITIVE(_fValue);
  TORVANE_PRIMITIVE(_name);
  TORVANE_LINK(_pNext);
  TORVANE_LINK_ARRAY(_links);
}
TORVANE_REGISTER_CLASS(Cell)

}  // namespace serbench

namespace {

using serbench::Cell;

const int kCells = 20000;

std::string benchFile() { return "/tmp/kesh-serializer-bench-" + std::to_string(::getpid()) + ".tvo"; }

// Breaks the ring of counted links so that every cell goes: holds each, clears its links, lets go.
void releaseRing(Cell* pRoot) {
  const auto* pNext = static_cast<const torvane::ObjectFieldAbstract*>(Cell::getFieldByName("_pNext"));
  const auto* pLinks = static_cast<const torvane::ObjectArrayFieldAbstract*>(Cell::getFieldByName("_links"));
  std::vector<Cell*> cells;
  Cell* p = pRoot;
  do {
    cells.push_back(p);
    p = p->_pNext;
  } while (p != nullptr && p != pRoot);
  for (Cell* q : cells) q->link();
  for (Cell* q : cells) {
    pNext->setObject(q, nullptr);
    pLinks->setArraySize(q, 0);
  }
  for (Cell* q : cells) q->unlink();
  pRoot->unlink();
}

Cell* s_pGraph = nullptr;

// Before the library's own exit handler (registered earlier, so run later) shuts it down.
void releaseAtExit() {
  if (s_pGraph != nullptr) releaseRing(s_pGraph);
  s_pGraph = nullptr;
  std::remove(benchFile().c_str());
}

Cell* theGraph() {
  static Cell* pRoot = [] {
    torvane::System::initializeSystem();
    kesh::Platform::setDebugLevel(0);
    const auto* pNext = static_cast<const torvane::ObjectFieldAbstract*>(Cell::getFieldByName("_pNext"));
    const auto* pLinks = static_cast<const torvane::ObjectArrayFieldAbstract*>(Cell::getFieldByName("_links"));
    std::vector<Cell*> cells(kCells);
    for (int i = 0; i < kCells; ++i) cells[i] = Cell::_create();
    for (int i = 0; i < kCells; ++i) {
      cells[i]->_nId = i;
      cells[i]->_fValue = static_cast<float>(i) * 0.5f;
      cells[i]->_name.format("cell-%06d", i);
      pNext->setObject(cells[i], cells[(i + 1) % kCells]);
      pLinks->setArraySize(cells[i], 2);
      pLinks->setObjectByIndex(cells[i], 0, cells[(i * 7) % kCells]);
      pLinks->setObjectByIndex(cells[i], 1, cells[(i * 13 + 1) % kCells]);
    }
    for (int i = 1; i < kCells; ++i) cells[i]->unlink();
    s_pGraph = cells[0];
    std::atexit(releaseAtExit);
    return cells[0];
  }();
  return pRoot;
}

void BM_SerializerSave(benchmark::State& state) {
  Cell* pRoot = theGraph();
  const std::string path = benchFile();
  for (auto _ : state) {
    torvane::Serializer serializer;
    if (!serializer.serialize(pRoot, path.c_str())) state.SkipWithError("save failed");
  }
}

void BM_ProcessorSave(benchmark::State& state) {
  Cell* pRoot = theGraph();
  const std::string path = benchFile();
  for (auto _ : state) {
    torvane::ObjectDatabase database;
    database.addObjectRecursive(pRoot);
    torvane::FileStream stream;
    stream.open(path.c_str(), torvane::Stream::kWRITE);
    torvane::ChunkProcessorBinary processor;
    if (!processor.write(&stream, &database)) state.SkipWithError("save failed");
    stream.close();
  }
}

void BM_SerializerLoad(benchmark::State& state) {
  const std::string path = benchFile();
  {
    torvane::Serializer serializer;
    serializer.serialize(theGraph(), path.c_str());
  }
  for (auto _ : state) {
    torvane::Serializer* pSerializer = new torvane::Serializer;
    torvane::Object* pRoot = pSerializer->deserialize(path.c_str());
    if (pRoot == nullptr) state.SkipWithError("load failed");
    state.PauseTiming();
    delete pSerializer;  // the root keeps the graph
    if (pRoot != nullptr) releaseRing(static_cast<Cell*>(pRoot));
    state.ResumeTiming();
  }
}

void BM_ProcessorLoad(benchmark::State& state) {
  const std::string path = benchFile();
  for (auto _ : state) {
    torvane::FileStream stream;
    stream.open(path.c_str(), torvane::Stream::kREAD);
    torvane::ChunkProcessorBinary processor;
    processor.hintStreamSize(stream.getStreamSize());
    torvane::ObjectDatabase* pDatabase = processor.parse(&stream);
    if (pDatabase == nullptr) state.SkipWithError("load failed");
    state.PauseTiming();
    Cell* pRoot = pDatabase != nullptr ? static_cast<Cell*>(pDatabase->getObject(0)) : nullptr;
    if (pRoot != nullptr) pRoot->link();
    delete pDatabase;
    if (pRoot != nullptr) releaseRing(pRoot);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SerializerSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_ProcessorSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_SerializerLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_ProcessorLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(3);
KESH_BENCH_RATIO_FAMILY(BM_SerializerSave, BM_ProcessorSave);
KESH_BENCH_RATIO_FAMILY(BM_SerializerLoad, BM_ProcessorLoad);

}  // namespace

KESH_BENCH_MAIN();
