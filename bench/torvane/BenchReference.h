// BenchReference.h - the references the object-stream benchmarks measure the kit against, on the
// graph of BenchGraph.h (20,000 objects unless a size is given): the graph in plain C++ nodes (for hand-written code, Boost and the XML
// library's floor) and in cereal's shared nodes, how each is built and released, and the timed
// runs of a save and a load.
//
// The archives are each benchmark's own: it includes their headers, names them to the runs and
// defines BoostNode::serialize for its Boost archive (an XML archive needs names, a binary one
// none). cereal's part needs KESH_HAVE_CEREAL, Boost's KESH_HAVE_BOOST. Like BenchGraph.h, which
// it includes, it defines the reflective class of the graph: include it in one source per program.
#pragma once

#include "torvane/BenchGraph.h"

#include <benchmark/benchmark.h>

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if KESH_HAVE_CEREAL
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#endif
#if KESH_HAVE_BOOST
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#endif

namespace {

// ---- plain nodes --------------------------------------------------------------------------------

struct PlainNode {
  int id;
  float weight;
  bool flag;
  std::string name;
  std::vector<int> values;
  PlainNode* next;
  std::vector<PlainNode*> links;
};

// Gives node i of `nodes` (created, empty; fields id, weight, flag, name, values, next, links)
// the data of object i of the graph of nodes.size() objects; `target(j)` is what a link to node j
// holds.
template <class Nodes, class Target>
void shapeNodes(Nodes& nodes, Target target) {
  const int n = static_cast<int>(nodes.size());
  for (int i = 0; i < n; ++i) {
    auto& node = *nodes[i];
    node.id = GraphShape::id(i);
    node.weight = GraphShape::weight(i);
    node.flag = GraphShape::flag(i);
    node.name = GraphShape::name(i);
    for (int k = 0; k < 8; ++k) node.values.push_back(GraphShape::value(i, k));
    node.next = target(GraphShape::next(i, n));
    for (int k = 0; k < GraphShape::linkCount(i); ++k)
      node.links.push_back(target(GraphShape::link(i, k, n)));
  }
}

// The nodes along `next` from `root` up to the end of the chain or back at `root`, in order.
template <class P>
std::vector<P> nodesAlongNext(const P& root) {
  std::vector<P> nodes;
  for (P p = root; p != nullptr; p = p->next) {
    nodes.push_back(p);
    if (p->next == root) break;
  }
  return nodes;
}

// The graph of n objects in plain C++ nodes, for the contenders that save raw pointers.
template <class N>
std::vector<std::unique_ptr<N>> buildNodes(int n = kObjects) {
  std::vector<std::unique_ptr<N>> nodes(n);
  for (auto& p : nodes) p.reset(new N());
  shapeNodes(nodes, [&](int j) { return nodes[j].get(); });
  return nodes;
}

// The data of a node of cereal and Boost; `Link` is what a link to another node holds.
template <class Link>
struct NodeData {
  int id = 0;
  float weight = 0;
  bool flag = false;
  std::string name;
  std::vector<int> values;
  Link next{};
  std::vector<Link> links;
};

// ---- the timed runs -----------------------------------------------------------------------------

// Each iteration times `save()`, which returns the saved text or bytes; reports their size in the
// counter "bytes".
template <class Save>
void timeSaves(benchmark::State& state, Save save) {
  size_t bytes = 0;
  runOnBigStack([&] {
    for (auto _ : state) {
      timed(state, [&] {
        const auto out = save();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
      });
    }
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Each iteration times `load(in, root)` from a stream of `text` into an empty Root, then
// `release(root)` untimed; reports the text's size in the counter "bytes".
template <class Root, class Load, class Release>
void timeLoads(benchmark::State& state, const std::string& text, Load load, Release release) {
  runOnBigStack([&] {
    for (auto _ : state) {
      Root root{};
      timed(state, [&] {
        std::istringstream in(text);
        load(in, root);
      });
      release(root);
    }
  });
  state.counters["bytes"] = static_cast<double>(text.size());
}

// ---- cereal -------------------------------------------------------------------------------------

#if KESH_HAVE_CEREAL
struct CerealNode : NodeData<std::shared_ptr<CerealNode>> {
  template <class Archive>
  void serialize(Archive& archive) {
    archive(id, weight, flag, name, values, next, links);
  }
};

// The graph of n objects in cereal's nodes.
std::shared_ptr<CerealNode> buildCereal(int n = kObjects) {
  std::vector<std::shared_ptr<CerealNode>> nodes(n);
  for (auto& p : nodes) p = std::make_shared<CerealNode>();
  shapeNodes(nodes, [&](int j) { return nodes[j]; });
  return nodes[0];
}

// Breaks the shared_ptr cycle so that the graph is released.
void releaseCereal(std::shared_ptr<CerealNode>& root) {
  for (auto& q : nodesAlongNext(root)) {
    q->next.reset();
    q->links.clear();
  }
  root.reset();
}

// The text of the graph at root in a cereal OutArchive made with `options` after the stream.
template <class OutArchive, class... Options>
std::string saveCereal(const std::shared_ptr<CerealNode>& root, const Options&... options) {
  std::ostringstream out;
  {
    OutArchive archive(out, options...);
    archive(root);
  }
  return out.str();
}

template <class InArchive>
void loadCereal(std::istream& in, std::shared_ptr<CerealNode>& root) {
  InArchive archive(in);
  archive(root);
}

// `save(root)` returns the archive's text of the graph at root.
template <class Save>
void benchCerealSave(benchmark::State& state, Save save) {
  std::shared_ptr<CerealNode> root = buildCereal();
  timeSaves(state, [&] { return save(root); });
  releaseCereal(root);
}

// Loads the text `save` makes of the graph with `load(in, root)`.
template <class Save, class Load>
void benchCerealLoad(benchmark::State& state, Save save, Load load) {
  std::shared_ptr<CerealNode> source = buildCereal();
  std::string text;
  runOnBigStack([&] { text = save(source); });
  releaseCereal(source);
  timeLoads<std::shared_ptr<CerealNode>>(state, text, load, releaseCereal);
}
#endif

// ---- Boost.Serialization ------------------------------------------------------------------------

#if KESH_HAVE_BOOST
struct BoostNode : NodeData<BoostNode*> {
  // Defined by each benchmark for its archive.
  template <class Archive>
  void serialize(Archive& archive, unsigned int);
};

// Deletes a loaded graph: every node is reachable along `next`.
inline void releaseBoost(BoostNode* pRoot) {
  for (BoostNode* q : nodesAlongNext(pRoot)) delete q;
}

// The text of the graph at pRoot in a Boost OutArchive (the root named for the XML archives).
template <class OutArchive>
std::string saveBoost(BoostNode* pRoot) {
  std::ostringstream out;
  {
    OutArchive archive(out);
    archive << boost::serialization::make_nvp("pRoot", pRoot);
  }
  return out.str();
}

template <class InArchive>
void loadBoost(std::istream& in, BoostNode*& pRoot) {
  InArchive archive(in);
  archive >> boost::serialization::make_nvp("pRoot", pRoot);
}

template <class OutArchive>
void benchBoostSave(benchmark::State& state) {
  auto nodes = buildNodes<BoostNode>();
  timeSaves(state, [&] { return saveBoost<OutArchive>(nodes[0].get()); });
}

template <class OutArchive, class InArchive>
void benchBoostLoad(benchmark::State& state) {
  auto nodes = buildNodes<BoostNode>();
  std::string text;
  runOnBigStack([&] { text = saveBoost<OutArchive>(nodes[0].get()); });
  timeLoads<BoostNode*>(state, text, loadBoost<InArchive>, releaseBoost);
}
#endif

}  // namespace
