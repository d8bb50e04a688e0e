// BenchGraph.h - the graph of 20,000 objects that the object-stream benchmarks save and load,
// with the helpers they share: a thread with a large stack, per-thread CPU timing, and the
// timed save and load of the graph with one of the kit's processors.
//
// Object i of the graph: int id = i; float weight = i / 7 + 0.1; bool flag = (i mod 3 = 0);
// String name "node-%07d" (12 characters); eight ints 8i + k - 40000; a counted link `next` to
// object (i + 1) mod 20,000, so that the graph is one long cycle; an array of counted links with
// i mod 4 elements, at least one for every tenth object, whose element 0 is object 0 for every
// tenth object and whose element k is otherwise object (7919i + 104729k + 1) mod 20,000.
//
// The header defines the reflective class benchgraph::Node: include it in one source per program.
#pragma once

#include <torvane/ArrayMemberField.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const int kObjects = 20000;

// The data of object i, shared by every contender.
struct GraphShape {
  static int id(int i) { return i; }
  static float weight(int i) { return static_cast<float>(i / 7) + 0.1f; }
  static bool flag(int i) { return i % 3 == 0; }
  static std::string name(int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "node-%07d", i);
    return text;
  }
  static int value(int i, int k) { return 8 * i + k - 40000; }
  static int next(int i) { return (i + 1) % kObjects; }
  static int linkCount(int i) { return i % 10 == 0 && i % 4 == 0 ? 1 : i % 4; }
  static int link(int i, int k) {
    if (i % 10 == 0 && k == 0) return 0;
    return static_cast<int>((7919ll * i + 104729ll * k + 1) % kObjects);
  }
};

// Runs `body` on a thread with a 1 GiB stack and waits for it.
void runOnBigStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024u * 1024u * 1024u);
  pthread_t thread;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

double threadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

long threadPageFaults() {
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

// ---- the object library -------------------------------------------------------------------------

namespace benchgraph {

class Node : public torvane::Object {
  TORVANE_CLASS(Node)
 public:
  int _nId = 0;
  float _fWeight = 0;
  bool _bFlag = false;
  torvane::String _name;
  torvane::Extensible<int, 8> _values;
  Node* _pNext = nullptr;
  torvane::Extensible<Node*, 4> _links;
};
TORVANE_IMPLEMENT_CLASS(Node, torvane::Object, "benchgraph::Node", torvane::Libtorvane)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_nId);
  TORVANE_PRIMITIVE(_fWeight);
  TORVANE_PRIMITIVE(_bFlag);
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE_ARRAY(_values);
  TORVANE_LINK(_pNext);
  TORVANE_LINK_ARRAY(_links);
}

}  // namespace benchgraph

namespace {

using benchgraph::Node;

// The registry and the graph, made once.
struct Library {
  Library() {
    kesh::Platform::setDebugLevel(0);
    torvane::Object::initializeObjectSystem();
    torvane::SelfRegister::registerAll();
    Node::registerClass();
  }
};

Node* buildGraph() {
  static Library library;
  std::vector<Node*> nodes(kObjects);
  for (int i = 0; i < kObjects; ++i) nodes[i] = Node::_create();
  const torvane::ObjectFieldAbstract* pNext =
      static_cast<const torvane::ObjectFieldAbstract*>(Node::getFieldByName("_pNext"));
  const torvane::ObjectArrayFieldAbstract* pLinks =
      static_cast<const torvane::ObjectArrayFieldAbstract*>(Node::getFieldByName("_links"));
  for (int i = 0; i < kObjects; ++i) {
    Node* p = nodes[i];
    p->_nId = GraphShape::id(i);
    p->_fWeight = GraphShape::weight(i);
    p->_bFlag = GraphShape::flag(i);
    p->_name.set(GraphShape::name(i).c_str());
    for (int k = 0; k < 8; ++k) p->_values.append(GraphShape::value(i, k));
    pNext->setObject(p, nodes[GraphShape::next(i)]);
    pLinks->setArraySize(p, GraphShape::linkCount(i));
    for (int k = 0; k < GraphShape::linkCount(i); ++k)
      pLinks->setObjectByIndex(p, k, nodes[GraphShape::link(i, k)]);
  }
  // The links hold every node now; node 0 keeps one more for the caller.
  for (int i = 1; i < kObjects; ++i) nodes[i]->unlink();
  return nodes[0];
}

// Breaks the cycle of `next` links (and the links to node 0) so that releasing node 0 releases
// the graph; walks the chain without recursion.
void releaseGraph(Node* pRoot) {
  const torvane::ObjectFieldAbstract* pNext =
      static_cast<const torvane::ObjectFieldAbstract*>(Node::getFieldByName("_pNext"));
  const torvane::ObjectArrayFieldAbstract* pLinks =
      static_cast<const torvane::ObjectArrayFieldAbstract*>(Node::getFieldByName("_links"));
  std::vector<Node*> order;
  Node* p = pRoot;
  do {
    order.push_back(p);
    p->link();
    p = p->_pNext;
  } while (p != nullptr && p != pRoot);
  for (Node* q : order) {
    pNext->setObject(q, nullptr);
    pLinks->setArraySize(q, 0);
  }
  for (Node* q : order) q->unlink();
}

Node* theGraph() {
  static Node* pGraph = buildGraph();
  return pGraph;
}

// Checks and releases a graph read back; false when it is not the whole graph.
bool releaseLoaded(torvane::ObjectDatabase* pDb) {
  if (pDb == nullptr) return false;
  const bool whole = pDb->getNumObjects() == kObjects;
  Node* pRoot = static_cast<Node*>(pDb->getObject(0));
  if (pRoot != nullptr) pRoot->link();
  delete pDb;
  if (pRoot != nullptr) {
    releaseGraph(pRoot);
    pRoot->unlink();
  }
  return whole;
}

// ---- the graph through one of the kit's processors ----------------------------------------------

// The stream `processor` (set up by the caller) writes of the graph at pRoot.
template <class Processor>
std::vector<unsigned char> saveGraph(Node* pRoot, Processor& processor) {
  torvane::ObjectDatabase db;
  db.addObjectRecursive(pRoot);
  torvane::MemoryStream stream;
  stream.initializeWriteBuffer(0);
  processor.write(&stream, &db);
  return std::vector<unsigned char>(stream.getWriteBuffer(),
                                    stream.getWriteBuffer() + stream.getWriteSize());
}

// Each iteration collects the graph and writes it to memory with a new Processor; reports the
// stream size in the counter "bytes".
template <class Processor>
void benchTorvaneSave(benchmark::State& state) {
  Node* pRoot = theGraph();
  size_t bytes = 0;
  runOnBigStack([&] {
    for (auto _ : state) {
      timed(state, [&] {
        torvane::ObjectDatabase db;
        db.addObjectRecursive(pRoot);
        torvane::MemoryStream stream;
        stream.initializeWriteBuffer(0);
        Processor processor;
        processor.write(&stream, &db);
        bytes = stream.getWriteSize();
        benchmark::DoNotOptimize(stream.getWriteBuffer());
      });
    }
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Each iteration reads `bytes` from memory with a new Processor, given to `prepare` first; the
// graph read is released outside the timed part.
template <class Processor, class Prepare>
void benchTorvaneLoad(benchmark::State& state, const std::vector<unsigned char>& bytes,
                      Prepare prepare) {
  runOnBigStack([&] {
    for (auto _ : state) {
      torvane::ObjectDatabase* pDb = nullptr;
      timed(state, [&] {
        torvane::MemoryStream stream;
        stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
        Processor processor;
        prepare(processor);
        pDb = processor.parse(&stream);
      });
      if (!releaseLoaded(pDb)) {
        state.SkipWithError("load failed");
        break;
      }
    }
  });
}

}  // namespace
