// BenchGraph.h - the graph of n objects (20,000 unless a benchmark asks for another size) that
// the object-stream benchmarks save and load, with the helpers they share: a thread with a large
// stack, per-thread CPU timing, and the timed save and load of the graph with one of the kit's
// processors.
//
// Object i of the graph: int id = i; float weight = i / 7 + 0.1; bool flag = (i mod 3 = 0);
// String name "node-%07d" (12 characters up to 10,000,000 objects); eight ints 8i + k - 40000;
// a counted link `next` to object (i + 1) mod n, so that the graph is one long cycle; an array of
// counted links with i mod 4 elements, at least one for every tenth object, whose element 0 is
// object 0 for every tenth object and whose element k is otherwise object
// (7919i + 104729k + 1) mod n.
//
// The header defines the reflective classes benchgraph::Node and benchgraph::StdNode (the same
// object with std::string and std::vector members): include it in one source per program. The
// graph helpers take either class as their template argument (Node unless one is given).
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
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The size of the graph unless a benchmark asks for another.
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
  static int next(int i, int n = kObjects) { return (i + 1) % n; }
  static int linkCount(int i) { return i % 10 == 0 && i % 4 == 0 ? 1 : i % 4; }
  static int link(int i, int k, int n = kObjects) {
    if (i % 10 == 0 && k == 0) return 0;
    return static_cast<int>((7919ll * i + 104729ll * k + 1) % n);
  }
};

// ---- a thread with a large stack ----------------------------------------------------------------

// A stack reserved with mmap (address space only: pages count as memory once touched), with a
// guard page below it.
struct StackRegion {
  unsigned char* base = nullptr;  // the guard page; the stack starts one page above
  size_t bytes = 0;               // usable bytes above the guard page

  static size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

  // Reserves `size` bytes (rounded up to pages); aborts when the address space is not there.
  explicit StackRegion(size_t size) {
    bytes = (size + pageSize() - 1) / pageSize() * pageSize();
    void* p = mmap(nullptr, bytes + pageSize(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) {
      std::fprintf(stderr, "cannot reserve a stack of %zu bytes\n", bytes);
      std::abort();
    }
    base = static_cast<unsigned char*>(p);
    mprotect(base, pageSize(), PROT_NONE);
  }
  ~StackRegion() { munmap(base, bytes + pageSize()); }
  StackRegion(const StackRegion&) = delete;
  StackRegion& operator=(const StackRegion&) = delete;

  // The bytes of the stack that are resident (touched since it was reserved).
  size_t residentBytes() const {
    const size_t pages = bytes / pageSize();
    std::vector<unsigned char> resident(pages);
    if (mincore(base + pageSize(), bytes, resident.data()) != 0) return 0;
    size_t count = 0;
    for (unsigned char r : resident) count += r & 1;
    return count * pageSize();
  }

  // Runs `body` on a new thread on this stack and waits for it.
  void run(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, base + pageSize(), bytes);
    pthread_t thread;
    auto trampoline = [](void* p) -> void* {
      (*static_cast<const std::function<void()>*>(p))();
      return nullptr;
    };
    if (pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)) != 0) {
      std::fprintf(stderr, "cannot start a thread with a stack of %zu bytes\n", bytes);
      std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  }
};

// The stack size of runOnBigStack: 1 GiB unless the benchmark sets it before its first run.
size_t& bigStackBytes() {
  static size_t bytes = 1024u * 1024u * 1024u;
  return bytes;
}

// Runs `body` on a thread with a stack of bigStackBytes() and waits for it. The stack is reserved
// once and reused by every call (one after the other), so that the pages a deep recursion touched
// stay resident, as a long-lived thread's would, instead of being faulted in anew by each run.
void runOnBigStack(const std::function<void()>& body) {
  static std::map<size_t, StackRegion*> regions;
  StackRegion*& region = regions[bigStackBytes()];
  if (region == nullptr) region = new StackRegion(bigStackBytes());
  region->run(body);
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

// The same object with the standard library's containers in place of the kit's: std::string for
// the name, std::vector for the values and the links. It writes the bytes of Node (its class name
// aside) and is described with the same macros.
class StdNode : public torvane::Object {
  TORVANE_CLASS(StdNode)
 public:
  int _nId = 0;
  float _fWeight = 0;
  bool _bFlag = false;
  std::string _name;
  std::vector<int> _values;
  StdNode* _pNext = nullptr;
  std::vector<StdNode*> _links;
};
TORVANE_IMPLEMENT_CLASS(StdNode, torvane::Object, "benchgraph::StdNode", torvane::Libtorvane)
TORVANE_FIELDS(StdNode) {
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
using benchgraph::StdNode;

// The members that differ between the two kinds of node.
inline void setName(Node* p, const std::string& name) { p->_name.set(name.c_str()); }
inline void setName(StdNode* p, const std::string& name) { p->_name = name; }
inline void addValue(Node* p, int value) { p->_values.append(value); }
inline void addValue(StdNode* p, int value) { p->_values.push_back(value); }

// The registry and the graph, made once.
struct Library {
  Library() {
    kesh::Platform::setDebugLevel(0);
    torvane::Object::initializeObjectSystem();
    torvane::SelfRegister::registerAll();
    Node::registerClass();
    StdNode::registerClass();
  }
};

void initializeLibrary() { static Library library; }

// The graph of n objects of class N (Node or StdNode); the caller holds node 0.
template <class N = Node>
N* buildGraph(int n = kObjects) {
  initializeLibrary();
  std::vector<N*> nodes(n);
  for (int i = 0; i < n; ++i) nodes[i] = N::_create();
  const torvane::ObjectFieldAbstract* pNext =
      static_cast<const torvane::ObjectFieldAbstract*>(N::getFieldByName("_pNext"));
  const torvane::ObjectArrayFieldAbstract* pLinks =
      static_cast<const torvane::ObjectArrayFieldAbstract*>(N::getFieldByName("_links"));
  for (int i = 0; i < n; ++i) {
    N* p = nodes[i];
    p->_nId = GraphShape::id(i);
    p->_fWeight = GraphShape::weight(i);
    p->_bFlag = GraphShape::flag(i);
    setName(p, GraphShape::name(i));
    for (int k = 0; k < 8; ++k) addValue(p, GraphShape::value(i, k));
    pNext->setObject(p, nodes[GraphShape::next(i, n)]);
    pLinks->setArraySize(p, GraphShape::linkCount(i));
    for (int k = 0; k < GraphShape::linkCount(i); ++k)
      pLinks->setObjectByIndex(p, k, nodes[GraphShape::link(i, k, n)]);
  }
  // The links hold every node now; node 0 keeps one more for the caller.
  for (int i = 1; i < n; ++i) nodes[i]->unlink();
  return nodes[0];
}

// Breaks the cycle of `next` links (and the links to node 0) so that releasing node 0 releases
// the graph; walks the chain without recursion.
template <class N>
void releaseGraph(N* pRoot) {
  const torvane::ObjectFieldAbstract* pNext =
      static_cast<const torvane::ObjectFieldAbstract*>(N::getFieldByName("_pNext"));
  const torvane::ObjectArrayFieldAbstract* pLinks =
      static_cast<const torvane::ObjectArrayFieldAbstract*>(N::getFieldByName("_links"));
  std::vector<N*> order;
  N* p = pRoot;
  do {
    order.push_back(p);
    p->link();
    p = p->_pNext;
  } while (p != nullptr && p != pRoot);
  for (N* q : order) {
    pNext->setObject(q, nullptr);
    pLinks->setArraySize(q, 0);
  }
  for (N* q : order) q->unlink();
}

// The graph of n objects of class N, made once per size and kept.
template <class N = Node>
N* theGraph(int n = kObjects) {
  static std::map<int, N*> graphs;
  N*& pGraph = graphs[n];
  if (pGraph == nullptr) pGraph = buildGraph<N>(n);
  return pGraph;
}

// Checks and releases a graph of n objects of class N read back; false when it is not the whole
// graph.
template <class N = Node>
bool releaseLoaded(torvane::ObjectDatabase* pDb, int n = kObjects) {
  if (pDb == nullptr) return false;
  const bool whole = pDb->getNumObjects() == n;
  N* pRoot = N::dynamicCast(pDb->getObject(0));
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
template <class Processor, class N>
std::vector<unsigned char> saveGraph(N* pRoot, Processor& processor) {
  torvane::ObjectDatabase db;
  db.addObjectRecursive(pRoot);
  torvane::MemoryStream stream;
  stream.initializeWriteBuffer(0);
  processor.write(&stream, &db);
  return std::vector<unsigned char>(stream.getWriteBuffer(),
                                    stream.getWriteBuffer() + stream.getWriteSize());
}

// Each iteration collects the graph of n objects and writes it to memory with a new Processor;
// reports the stream size in the counter "bytes".
template <class Processor, class N = Node>
void benchTorvaneSave(benchmark::State& state, int n = kObjects) {
  N* pRoot = theGraph<N>(n);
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

// Each iteration reads `bytes` (a graph of n objects) from memory with a new Processor, given to
// `prepare` first; the graph read is released outside the timed part.
template <class Processor, class N = Node, class Prepare>
void benchTorvaneLoad(benchmark::State& state, const std::vector<unsigned char>& bytes,
                      Prepare prepare, int n = kObjects) {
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
      if (!releaseLoaded<N>(pDb, n)) {
        state.SkipWithError("load failed");
        break;
      }
    }
  });
}

}  // namespace
