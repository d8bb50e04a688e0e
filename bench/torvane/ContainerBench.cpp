// ContainerBench.cpp - the object library's containers against the standard ones.
//
//   _Tree insert and find of 100,000 int keys      against std::map<int, int>
//   _Tree insert and find of 100,000 String keys   against std::map<std::string, int>
//   Extensible<int, 64> append of 100,000 values   against std::vector<int>::push_back
//
// Keys are inserted in a scattered order and looked up in another one. One iteration is the
// whole insertion into a fresh container, or all 100,000 lookups in a filled one. The appends run
// first, before the maps have left the C library's heap strewn with freed blocks. The platform
// runs with tracking on where the build has a tracker, as a program of the kit does; the
// standard containers use the C library's allocator.
#include <torvane/Tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"

using torvane::_Tree;
using torvane::_TreeCompare;
using torvane::Extensible;
using torvane::String;

namespace {

const int kCount = 100000;

typedef _Tree<String, int, String, _TreeCompare<String const>> StringTree;

// 0 .. kCount-1 in a scattered order given by `seed`.
std::vector<int> scatteredKeys(unsigned int seed) {
  std::vector<int> keys(kCount);
  for (int i = 0; i < kCount; ++i) keys[i] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

// A distinct text of up to 10 digits for each number (the multiplication is a bijection).
std::string keyText(int i) {
  char text[16];
  snprintf(text, sizeof(text), "%u", static_cast<unsigned int>(i) * 2654435761u);
  return text;
}

std::vector<std::string> stdKeys(unsigned int seed) {
  std::vector<std::string> keys;
  for (int i : scatteredKeys(seed)) keys.push_back(keyText(i));
  return keys;
}

std::vector<String> stringKeys(unsigned int seed) {
  std::vector<String> keys;
  keys.reserve(kCount);
  for (int i : scatteredKeys(seed)) keys.push_back(String(keyText(i).c_str()));
  return keys;
}

// ---- int keys ---------------------------------------------------------------------------------

void BM_TreeInsertInt(benchmark::State& state) {
  const std::vector<int> keys = scatteredKeys(1);
  for (auto _ : state) {
    _Tree<int, int> tree;
    for (int key : keys) tree.insert(key, key);
    benchmark::DoNotOptimize(tree.getSize());
  }
}

void BM_MapInsertInt(benchmark::State& state) {
  const std::vector<int> keys = scatteredKeys(1);
  for (auto _ : state) {
    std::map<int, int> map;
    for (int key : keys) map.emplace(key, key);
    benchmark::DoNotOptimize(map.size());
  }
}

void BM_TreeFindInt(benchmark::State& state) {
  _Tree<int, int> tree;
  for (int key : scatteredKeys(1)) tree.insert(key, key);
  const std::vector<int> lookups = scatteredKeys(2);
  for (auto _ : state) {
    int found = 0;
    for (int key : lookups) found += tree.find(key) >= 0;
    benchmark::DoNotOptimize(found);
  }
}

void BM_MapFindInt(benchmark::State& state) {
  std::map<int, int> map;
  for (int key : scatteredKeys(1)) map.emplace(key, key);
  const std::vector<int> lookups = scatteredKeys(2);
  for (auto _ : state) {
    int found = 0;
    for (int key : lookups) found += map.find(key) != map.end();
    benchmark::DoNotOptimize(found);
  }
}

// ---- String keys ------------------------------------------------------------------------------

void BM_TreeInsertString(benchmark::State& state) {
  const std::vector<String> keys = stringKeys(1);
  for (auto _ : state) {
    StringTree tree;
    int value = 0;
    for (const String& key : keys) tree.insert(key, value++);
    benchmark::DoNotOptimize(tree.getSize());
  }
}

void BM_MapInsertString(benchmark::State& state) {
  const std::vector<std::string> keys = stdKeys(1);
  for (auto _ : state) {
    std::map<std::string, int> map;
    int value = 0;
    for (const std::string& key : keys) map.emplace(key, value++);
    benchmark::DoNotOptimize(map.size());
  }
}

void BM_TreeFindString(benchmark::State& state) {
  StringTree tree;
  int value = 0;
  for (const String& key : stringKeys(1)) tree.insert(key, value++);
  const std::vector<String> lookups = stringKeys(2);
  for (auto _ : state) {
    int found = 0;
    for (const String& key : lookups) found += tree.find(key) >= 0;
    benchmark::DoNotOptimize(found);
  }
}

void BM_MapFindString(benchmark::State& state) {
  std::map<std::string, int> map;
  int value = 0;
  for (const std::string& key : stdKeys(1)) map.emplace(key, value++);
  const std::vector<std::string> lookups = stdKeys(2);
  for (auto _ : state) {
    int found = 0;
    for (const std::string& key : lookups) found += map.find(key) != map.end();
    benchmark::DoNotOptimize(found);
  }
}

// ---- appending ----------------------------------------------------------------------------------

void BM_ExtensibleAppend(benchmark::State& state) {
  for (auto _ : state) {
    Extensible<int, 64> array;
    for (int i = 0; i < kCount; ++i) array.append(i);
    benchmark::DoNotOptimize(array.getPtr(0));
    benchmark::ClobberMemory();
  }
}

void BM_VectorPushBack(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> vector;
    for (int i = 0; i < kCount; ++i) vector.push_back(i);
    benchmark::DoNotOptimize(vector.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_ExtensibleAppend);
BENCHMARK(BM_VectorPushBack);
BENCHMARK(BM_TreeInsertInt);
BENCHMARK(BM_MapInsertInt);
BENCHMARK(BM_TreeFindInt);
BENCHMARK(BM_MapFindInt);
BENCHMARK(BM_TreeInsertString);
BENCHMARK(BM_MapInsertString);
BENCHMARK(BM_TreeFindString);
BENCHMARK(BM_MapFindString);

KESH_BENCH_RATIO("BM_ExtensibleAppend", "BM_VectorPushBack");
KESH_BENCH_RATIO("BM_TreeInsertInt", "BM_MapInsertInt");
KESH_BENCH_RATIO("BM_TreeFindInt", "BM_MapFindInt");
KESH_BENCH_RATIO("BM_TreeInsertString", "BM_MapInsertString");
KESH_BENCH_RATIO("BM_TreeFindString", "BM_MapFindString");

int main(int argc, char** argv) {
  // The C library's allocator maps large blocks one by one until the first such block is freed,
  // and from then on serves blocks up to that size from its heap. Settle that here, so that each
  // benchmark meets the allocator of a program that has run a while, whichever ran before it.
  void* volatile settle = malloc(1 << 20);
  free(settle);
  kesh::PlatformConfig config;
  torvane::Core::initialize(&config);
  const int result = ::benchratio::runAndPrintRatios(argc, argv);
  torvane::Core::terminate();
  return result;
}
