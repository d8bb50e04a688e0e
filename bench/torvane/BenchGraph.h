// BenchGraph.h - the graph of n objects (20,000 unless a benchmark asks for another size) that
// the object-stream benchmarks save and load, with the helpers they share: a thread with a large
// stack and per-thread CPU timing (BenchThread.h), and the timed save and load of the graph with
// one of the kit's processors.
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

#include "torvane/BenchThread.h"

#include <cstdio>
#include <cstdlib>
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
