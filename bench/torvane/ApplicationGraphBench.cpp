// ApplicationGraphBench.cpp - an application's object graph (a tree of named nodes with numbers,
// texts, arrays of numbers and texts, a class hierarchy, shared "materials" and weak cross links)
// saved to memory, loaded back and released, by the kit's Serializer and by three references: a
// hand-written dump without schema (the floor), cereal's binary archive and Boost.Serialization's
// binary archive. Each contender holds the graph in its own classes, built with the same values.
//
// The graph of n nodes (20,000 and 1,000,000; APPBENCH_OBJECTS replaces the sizes, e.g.
// APPBENCH_OBJECTS=5000000 or APPBENCH_OBJECTS=20000,1000000,5000000). Node i, numbered breadth
// first: the parent of node i > 0 is node (i - 1) / 4 (a tree of four children per inner node,
// depth log4 n); odd nodes are parts (the derived class), the others plain nodes. Every node:
//   name "node-%07d"; doubles x = i / 2, y = i / 4 + 1, z = -i / 8; 64-bit ints id = i and
//   stamp = 1,700,000,000,000,000 + 1000 i (a time in microseconds: beyond 32 bits); 2 + i mod 4
//   samples i + k / 8; i mod 3 tags "tag-%d" of (i + k) mod 50; its children (counted, the
//   owning links); a weak link to its parent (null at the root); i mod 3 weak cross links to
//   nodes (7919 i + 104729 k + 1) mod n.
// A part adds three ints (i mod 7, 11, 13), two texts (label "part-%07d", unit "mm" or "in") and
// a counted link to material (i / 2) mod m of m = max(1, n / 100) materials (one per hundred
// nodes, each shared by about fifty parts; a material: a name, a density and four doubles of
// colour). The figures per object count the n nodes (the materials come with them).
//
// How each contender holds and stores the links:
//   kit     reflective classes (appbench::AppNode, derived AppPart, AppMaterial) with std::string,
//           double, std::int64_t, std::vector<double>, std::vector<std::string>, a counted
//           std::vector<AppNode*> of children, a weak parent link and a weak std::vector of cross
//           links; the part adds Extensible<int>, two torvane::String members and a counted link
//           to its material. Saved by a Serializer into a MemoryStream under the name
//           "graph.tvo" (the binary format, native order; the 64-bit stamps make the writer
//           choose the wide form at every size, from the root on), loaded by a new Serializer
//           with deserializeFromMemory (binary), the CRC test on as the start-up leaves it.
//   floor   plain classes (virtual destructor), children in std::unique_ptr, raw weak pointers,
//           materials owned by a scene that holds the root. Written by plain code: a numbering
//           pass (a scratch id in every node), then the counts, the materials, one kind byte
//           per node and the nodes in that order, every pointer as its 32-bit id. Read back by
//           creating all nodes first and filling them in; no checks, no schema.
//   cereal  the same classes with std::shared_ptr children and materials and std::weak_ptr
//           parent and cross links; the part is a polymorphic type registered with
//           CEREAL_REGISTER_TYPE and serialized through cereal::base_class. cereal writes a
//           shared object where it first meets it (the weak links included) and an id after.
//   Boost   the same classes with raw pointers (children deleted by their parent, materials by
//           the scene), every pointer tracked by the archive, the part registered with
//           register_type; the scene (the materials, then the root) is the archive's object.
// cereal and Boost write an object where they first meet it and recurse into it there: along
// children, parent and cross links the recursion reaches a depth proportional to n. Every
// contender therefore runs on a thread with a stack large enough for that (see BenchThread.h),
// sized as in BinaryStreamBench: 1.5 times what the smallest size's measurements touched per
// node, scaled, at least 1 GiB, doubled when a measurement still ran out of it.
//
// Operations, timed in CPU time of the benchmark thread (BenchThread.h):
//   Save          from the built graph to bytes in memory; releasing what the save made (the
//                 serializer and its database, an archive, the bytes) included.
//   Load          from those bytes to the graph in memory (the kit: a new Serializer and
//                 deserializeFromMemory; the root comes back with one link).
//   ReleaseLoaded the loaded graph: the kit deletes the serializer (its database ends) and
//                 unlinks the root; the others destroy what holds the graph.
//   ReleaseBuilt  the graph as the program built it: the kit unlinks the root; the others as
//                 above. Each iteration releases a graph made for it outside the timed part.
// Graphs and streams a run starts from are made once per contender and size and kept; above
// 1,000,000 nodes only one contender's are kept at a time and the runs go contender after
// contender instead of interleaved (memory), otherwise all repetitions run interleaved in random
// order. Up to 100,000 nodes 9 repetitions of at least 0.2 s, above 5 of one iteration (3 above
// 1,000,000).
//
// Memory, measured before the timed runs in one child process per contender, operation and size
// (C library's default allocator thresholds; freed memory trimmed and the resident high-water
// mark reset before the operation): save peak = graph + save + stream, counted from before the
// graph is built; load peak = the stream read + the load; release peaks = what a release takes
// above the resident memory it started from. The child also counts the heap blocks the operation
// allocates and frees (this program's malloc, calloc, realloc and free count and hand the work to
// the C library), the blocks of building the graph, and checks the graph it built or loaded
// against a digest of all values and links: every contender must give the kit's digest.
//
// The main prints the ratios, a table of times per node and one of sizes, memory and blocks. A
// --benchmark_filter also selects which memory measurements above the smallest size run. With
// APPBENCH_PROFILE=1 the program runs each operation of every contender once at the smallest
// size instead, each in a function of its own for a profiler (see profileAll).
#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include "BenchRatio.h"
#include "torvane/BenchThread.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#ifndef KESH_HAVE_CEREAL
#define KESH_HAVE_CEREAL 0
#endif
#ifndef KESH_HAVE_BOOST
#define KESH_HAVE_BOOST 0
#endif
#if KESH_HAVE_CEREAL
#include <cereal/archives/binary.hpp>
#include <cereal/types/base_class.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#endif
#if KESH_HAVE_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#endif

// ---- counting heap blocks -----------------------------------------------------------------------

// While g_bCounting is set, this program's malloc, calloc and realloc count the blocks they hand
// out (a realloc of a null pointer is a new block, of an existing one a reallocation) and free
// the blocks it takes back; all of them leave the work to the C library's allocator. Not under
// AddressSanitizer, which replaces the allocator itself.
namespace {
std::atomic<bool> g_bCounting{false};
std::atomic<long> g_nBlocks{0};
std::atomic<long> g_nReallocs{0};
std::atomic<long> g_nFrees{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
#define KESH_BENCH_COUNTS_BLOCKS 1
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) noexcept {
  if (g_bCounting.load(std::memory_order_relaxed))
    g_nBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  if (g_bCounting.load(std::memory_order_relaxed))
    g_nBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
  if (g_bCounting.load(std::memory_order_relaxed)) {
    (p == nullptr ? g_nBlocks : g_nReallocs).fetch_add(1, std::memory_order_relaxed);
  }
  return __libc_realloc(p, size);
}
void free(void* p) noexcept {
  if (p != nullptr && g_bCounting.load(std::memory_order_relaxed)) {
    g_nFrees.fetch_add(1, std::memory_order_relaxed);
  }
  __libc_free(p);
}
}
#else
#define KESH_BENCH_COUNTS_BLOCKS 0
#endif

// ---- the graph's values -------------------------------------------------------------------------

namespace {

// The values of node i of n and of material j, shared by every contender (see the file comment).
struct AppShape {
  static int materials(int n) { return std::max(1, n / 100); }
  static bool isPart(int i) { return i % 2 == 1; }
  static int parent(int i) { return (i - 1) / 4; }
  static std::string name(int i) { return numbered("node-%07d", i); }
  static double x(int i) { return i * 0.5; }
  static double y(int i) { return i * 0.25 + 1.0; }
  static double z(int i) { return i * -0.125; }
  static std::int64_t id(int i) { return i; }
  static std::int64_t stamp(int i) { return 1700000000000000LL + 1000LL * i; }
  static int sampleCount(int i) { return 2 + i % 4; }
  static double sample(int i, int k) { return i + k / 8.0; }
  static int tagCount(int i) { return i % 3; }
  static std::string tag(int i, int k) { return numbered("tag-%d", (i + k) % 50); }
  static int crossCount(int i) { return i % 3; }
  static int cross(int i, int k, int n) {
    return static_cast<int>((7919LL * i + 104729LL * k + 1) % n);
  }
  static constexpr int kCounts = 3;
  static int count(int i, int k) { return i % (k == 0 ? 7 : k == 1 ? 11 : 13); }
  static std::string label(int i) { return numbered("part-%07d", i); }
  static const char* unit(int i) { return i % 4 == 1 ? "mm" : "in"; }
  static int material(int i, int n) { return (i / 2) % materials(n); }
  static std::string materialName(int j) { return numbered("material-%05d", j); }
  static double density(int j) { return 1.0 + 0.01 * j; }
  static constexpr int kColors = 4;
  static double color(int j, int k) { return ((j * 37 + k * 11) % 256) / 255.0; }

  static std::string numbered(const char* pattern, int i) {
    char text[32];
    std::snprintf(text, sizeof(text), pattern, i);
    return text;
  }
};

// FNV-1a over every value and link of a graph, walked from the root in the order of the
// children: equal for two graphs exactly when they hold the same values in the same shape
// (links as the ids of their targets).
class Digest {
 public:
  void bytes(const void* p, size_t count) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < count; ++k) _h = (_h ^ b[k]) * 1099511628211ull;
  }
  template <class T>
  void value(T v) {
    bytes(&v, sizeof(v));
  }
  void text(const char* s, size_t length) {
    value<std::uint64_t>(length);
    bytes(s, length);
  }
  void text(const std::string& s) { text(s.data(), s.size()); }
  void text(const torvane::String& s) { text(s.get(), s.getLength()); }
  void count(size_t n) { value<std::uint64_t>(n); }
  std::uint64_t get() const { return _h; }

 private:
  std::uint64_t _h = 1469598103934665603ull;
};

}  // namespace

// ---- the kit's classes --------------------------------------------------------------------------

namespace appbench {

class AppMaterial : public torvane::Object {
  TORVANE_CLASS(AppMaterial)
 public:
  std::string _name;
  double _dDensity = 0;
  std::vector<double> _color;
};
TORVANE_IMPLEMENT_CLASS(AppMaterial, torvane::Object, "appbench::AppMaterial", torvane::Libtorvane)
TORVANE_FIELDS(AppMaterial) {
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE(_dDensity);
  TORVANE_PRIMITIVE_ARRAY(_color);
}
TORVANE_REGISTER_CLASS(AppMaterial)

class AppNode : public torvane::Object {
  TORVANE_CLASS(AppNode)
 public:
  std::string _name;
  double _dX = 0;
  double _dY = 0;
  double _dZ = 0;
  std::int64_t _nId = 0;
  std::int64_t _nStamp = 0;
  std::vector<double> _samples;
  std::vector<std::string> _tags;
  std::vector<AppNode*> _children;    // counted: the node owns its children
  AppNode* _pParent = nullptr;        // weak
  std::vector<AppNode*> _crossLinks;  // weak
};
TORVANE_IMPLEMENT_CLASS(AppNode, torvane::Object, "appbench::AppNode", torvane::Libtorvane)
TORVANE_FIELDS(AppNode) {
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE(_dX);
  TORVANE_PRIMITIVE(_dY);
  TORVANE_PRIMITIVE(_dZ);
  TORVANE_PRIMITIVE(_nId);
  TORVANE_PRIMITIVE(_nStamp);
  TORVANE_PRIMITIVE_ARRAY(_samples);
  TORVANE_PRIMITIVE_ARRAY(_tags);
  TORVANE_LINK_ARRAY(_children);
  TORVANE_WEAK_LINK(_pParent);
  TORVANE_WEAK_LINK_ARRAY(_crossLinks);
}
TORVANE_REGISTER_CLASS(AppNode)

class AppPart : public AppNode {
  TORVANE_CLASS(AppPart)
 public:
  torvane::Extensible<int, 4> _counts;
  torvane::String _label;
  torvane::String _unit;
  AppMaterial* _pMaterial = nullptr;  // counted: shared by the parts that use it
};
TORVANE_IMPLEMENT_CLASS(AppPart, AppNode, "appbench::AppPart", torvane::Libtorvane)
TORVANE_FIELDS(AppPart) {
  TORVANE_PRIMITIVE_ARRAY(_counts);
  TORVANE_PRIMITIVE(_label);
  TORVANE_PRIMITIVE(_unit);
  TORVANE_LINK(_pMaterial);
}
TORVANE_REGISTER_CLASS(AppPart)

// ---- the references' classes --------------------------------------------------------------------

// The node's data in the references' classes; `Child` owns a child, `Weak` refers to a node.
template <class Child, class Weak>
struct AppData {
  std::string name;
  double x = 0;
  double y = 0;
  double z = 0;
  std::int64_t id = 0;
  std::int64_t stamp = 0;
  std::vector<double> samples;
  std::vector<std::string> tags;
  std::vector<Child> children;
  Weak parent{};
  std::vector<Weak> cross;
};

// The part's own data; `MaterialLink` refers to the shared material.
template <class MaterialLink>
struct PartData {
  std::vector<int> counts;
  std::string label;
  std::string unit;
  MaterialLink material{};
};

struct MaterialData {
  std::string name;
  double density = 0;
  std::vector<double> color;
};

// The floor's classes. `serial` is the writer's scratch id (the numbering pass sets it).
struct PlainMaterial : MaterialData {
  std::uint32_t serial = 0;
};
struct PlainNode : AppData<std::unique_ptr<PlainNode>, PlainNode*> {
  virtual ~PlainNode() = default;
  std::uint32_t serial = 0;
};
struct PlainPart : PlainNode, PartData<PlainMaterial*> {};
struct PlainScene {
  std::vector<std::unique_ptr<PlainMaterial>> materials;
  std::unique_ptr<PlainNode> root;
};

#if KESH_HAVE_CEREAL
struct CerealMaterial : MaterialData {
  template <class Archive>
  void serialize(Archive& archive) {
    archive(name, density, color);
  }
};
struct CerealNode : AppData<std::shared_ptr<CerealNode>, std::weak_ptr<CerealNode>> {
  virtual ~CerealNode() = default;
  template <class Archive>
  void serialize(Archive& archive) {
    archive(name, x, y, z, id, stamp, samples, tags, children, parent, cross);
  }
};
struct CerealPart : CerealNode, PartData<std::shared_ptr<CerealMaterial>> {
  template <class Archive>
  void serialize(Archive& archive) {
    archive(cereal::base_class<CerealNode>(this), counts, label, unit, material);
  }
};
#endif

#if KESH_HAVE_BOOST
struct BoostMaterial : MaterialData {
  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive& name& density& color;
  }
};
struct BoostNode : AppData<BoostNode*, BoostNode*> {
  virtual ~BoostNode() {
    for (BoostNode* p : children) delete p;
  }
  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive& name& x& y& z& id& stamp& samples& tags& children& parent& cross;
  }
};
struct BoostPart : BoostNode, PartData<BoostMaterial*> {
  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive& boost::serialization::base_object<BoostNode>(*this) & counts& label& unit& material;
  }
};
struct BoostScene {
  std::vector<BoostMaterial*> materials;
  BoostNode* root = nullptr;
  BoostScene() = default;
  BoostScene(const BoostScene&) = delete;
  BoostScene& operator=(const BoostScene&) = delete;
  ~BoostScene() {
    delete root;
    for (BoostMaterial* p : materials) delete p;
  }
  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive.template register_type<BoostPart>();
    archive& materials& root;
  }
};
#endif

}  // namespace appbench

#if KESH_HAVE_CEREAL
CEREAL_REGISTER_TYPE(appbench::CerealPart)
#endif

namespace {

using namespace appbench;

// ---- digests ------------------------------------------------------------------------------------

// The node a link of the references refers to.
template <class T>
T* targetOf(T* p) {
  return p;
}
template <class T>
T* targetOf(const std::unique_ptr<T>& p) {
  return p.get();
}
#if KESH_HAVE_CEREAL
template <class T>
T* targetOf(const std::shared_ptr<T>& p) {
  return p.get();
}
template <class T>
T* targetOf(const std::weak_ptr<T>& p) {
  return p.lock().get();
}
#endif

template <class M>
void digestMaterial(Digest& d, const M* p) {
  d.text(p->name);
  d.value(p->density);
  d.count(p->color.size());
  for (double c : p->color) d.value(c);
}

// The digest of a references' graph from its root; `Part` is its derived class.
template <class Part, class Node>
std::uint64_t digestTree(const Node* pRoot) {
  Digest d;
  std::vector<const Node*> stack{pRoot};
  while (!stack.empty()) {
    const Node* p = stack.back();
    stack.pop_back();
    d.value(p->id);
    d.value(p->stamp);
    d.value(p->x);
    d.value(p->y);
    d.value(p->z);
    d.text(p->name);
    d.count(p->samples.size());
    for (double v : p->samples) d.value(v);
    d.count(p->tags.size());
    for (const std::string& t : p->tags) d.text(t);
    d.count(p->children.size());
    const Node* pParent = targetOf(p->parent);
    d.value<std::int64_t>(pParent != nullptr ? pParent->id : -1);
    d.count(p->cross.size());
    for (const auto& c : p->cross) d.value(targetOf(c)->id);
    const Part* pPart = dynamic_cast<const Part*>(p);
    d.value<int>(pPart != nullptr);
    if (pPart != nullptr) {
      d.count(pPart->counts.size());
      for (int v : pPart->counts) d.value(v);
      d.text(pPart->label);
      d.text(pPart->unit);
      digestMaterial(d, targetOf(pPart->material));
    }
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it)
      stack.push_back(targetOf(*it));
  }
  return d.get();
}

std::uint64_t digestKit(const AppNode* pRoot) {
  Digest d;
  std::vector<const AppNode*> stack{pRoot};
  while (!stack.empty()) {
    const AppNode* p = stack.back();
    stack.pop_back();
    d.value(p->_nId);
    d.value(p->_nStamp);
    d.value(p->_dX);
    d.value(p->_dY);
    d.value(p->_dZ);
    d.text(p->_name);
    d.count(p->_samples.size());
    for (double v : p->_samples) d.value(v);
    d.count(p->_tags.size());
    for (const std::string& t : p->_tags) d.text(t);
    d.count(p->_children.size());
    d.value<std::int64_t>(p->_pParent != nullptr ? p->_pParent->_nId : -1);
    d.count(p->_crossLinks.size());
    for (const AppNode* c : p->_crossLinks) d.value(c->_nId);
    const AppPart* pPart = AppPart::dynamicCast(const_cast<AppNode*>(p));
    d.value<int>(pPart != nullptr);
    if (pPart != nullptr) {
      d.count(pPart->_counts.getSize());
      for (unsigned int k = 0; k < pPart->_counts.getSize(); ++k) d.value(pPart->_counts[k]);
      d.text(pPart->_label);
      d.text(pPart->_unit);
      const AppMaterial* m = pPart->_pMaterial;
      d.text(m->_name);
      d.value(m->_dDensity);
      d.count(m->_color.size());
      for (double c : m->_color) d.value(c);
    }
    for (auto it = p->_children.rbegin(); it != p->_children.rend(); ++it) stack.push_back(*it);
  }
  return d.get();
}

// The node's and the material's values in the references' classes.
template <class Node>
void shapeNode(Node& node, int i) {
  node.name = AppShape::name(i);
  node.x = AppShape::x(i);
  node.y = AppShape::y(i);
  node.z = AppShape::z(i);
  node.id = AppShape::id(i);
  node.stamp = AppShape::stamp(i);
  for (int k = 0; k < AppShape::sampleCount(i); ++k) node.samples.push_back(AppShape::sample(i, k));
  for (int k = 0; k < AppShape::tagCount(i); ++k) node.tags.push_back(AppShape::tag(i, k));
}
template <class Part>
void shapePart(Part& part, int i) {
  for (int k = 0; k < AppShape::kCounts; ++k) part.counts.push_back(AppShape::count(i, k));
  part.label = AppShape::label(i);
  part.unit = AppShape::unit(i);
}
void shapeMaterial(MaterialData& material, int j) {
  material.name = AppShape::materialName(j);
  material.density = AppShape::density(j);
  for (int k = 0; k < AppShape::kColors; ++k) material.color.push_back(AppShape::color(j, k));
}

// ---- the contenders -----------------------------------------------------------------------------
//
// Each contender is a struct of statics over its own types:
//   Graph                  what holds a built graph; Saved: the bytes of a save; Loaded: what
//                          holds a loaded graph
//   build(n)               the graph of n nodes
//   save(graph)            its bytes; bytes(saved) their size
//   load(saved)            the graph read back; loaded(l) true when the load gave a graph
//   digest(graph or l)     the digest of a graph
//   release(graph or l)    its natural end

// The kit: reflective classes, Serializer to and from memory.
struct Kit {
  using Graph = AppNode*;
  using Saved = std::unique_ptr<torvane::MemoryStream>;
  struct Loaded {
    torvane::Serializer* pSerializer = nullptr;
    AppNode* pRoot = nullptr;
  };

  static Graph build(int n) {
    const int m = AppShape::materials(n);
    std::vector<AppMaterial*> materials(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
      AppMaterial* p = AppMaterial::_create();
      p->_name = AppShape::materialName(j);
      p->_dDensity = AppShape::density(j);
      for (int k = 0; k < AppShape::kColors; ++k) p->_color.push_back(AppShape::color(j, k));
      materials[static_cast<size_t>(j)] = p;
    }
    std::vector<AppNode*> nodes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      AppNode* p = nullptr;
      if (AppShape::isPart(i)) {
        AppPart* q = AppPart::_create();
        for (int k = 0; k < AppShape::kCounts; ++k) q->_counts.append(AppShape::count(i, k));
        q->_label.set(AppShape::label(i).c_str());
        q->_unit.set(AppShape::unit(i));
        q->_pMaterial = materials[static_cast<size_t>(AppShape::material(i, n))];
        q->_pMaterial->link();
        p = q;
      } else {
        p = AppNode::_create();
      }
      p->_name = AppShape::name(i);
      p->_dX = AppShape::x(i);
      p->_dY = AppShape::y(i);
      p->_dZ = AppShape::z(i);
      p->_nId = AppShape::id(i);
      p->_nStamp = AppShape::stamp(i);
      for (int k = 0; k < AppShape::sampleCount(i); ++k)
        p->_samples.push_back(AppShape::sample(i, k));
      for (int k = 0; k < AppShape::tagCount(i); ++k) p->_tags.push_back(AppShape::tag(i, k));
      nodes[static_cast<size_t>(i)] = p;
    }
    for (int i = 0; i < n; ++i) {
      AppNode* p = nodes[static_cast<size_t>(i)];
      if (i > 0) {
        // The parent's array takes over the link the node was created with.
        p->_pParent = nodes[static_cast<size_t>(AppShape::parent(i))];
        p->_pParent->_children.push_back(p);
      }
      for (int k = 0; k < AppShape::crossCount(i); ++k)
        p->_crossLinks.push_back(nodes[static_cast<size_t>(AppShape::cross(i, k, n))]);
    }
    for (AppMaterial* p : materials) p->unlink();  // the parts hold them
    return nodes[0];
  }

  static Saved save(AppNode* pRoot) {
    Saved stream(new torvane::MemoryStream);
    stream->initializeWriteBuffer(0);
    torvane::Serializer serializer;
    if (!serializer.serialize(pRoot, "graph.tvo", nullptr, stream.get())) stream.reset();
    return stream;
  }
  static size_t bytes(const Saved& saved) { return saved != nullptr ? saved->getWriteSize() : 0; }

  static Loaded load(const Saved& saved) {
    Loaded loaded;
    loaded.pSerializer = new torvane::Serializer;
    torvane::Object* pRoot = loaded.pSerializer->deserializeFromMemory(
        saved->getWriteBuffer(), saved->getWriteSize(), torvane::Serializer::kBUFFER_BINARY);
    loaded.pRoot = AppNode::dynamicCast(pRoot);
    if (loaded.pRoot == nullptr && pRoot != nullptr) pRoot->unlink();
    return loaded;
  }
  static bool loaded(const Loaded& l) { return l.pRoot != nullptr; }

  static std::uint64_t digest(AppNode* pRoot) { return digestKit(pRoot); }
  static std::uint64_t digest(const Loaded& l) { return digestKit(l.pRoot); }

  static void release(Graph& pRoot) {
    if (pRoot != nullptr) pRoot->unlink();
    pRoot = nullptr;
  }
  static void release(Loaded& l) {
    delete l.pSerializer;
    if (l.pRoot != nullptr) l.pRoot->unlink();
    l = Loaded();
  }
};

// The floor: plain classes, written and read by hand.
struct Floor {
  using Graph = PlainScene;
  using Saved = std::vector<unsigned char>;
  using Loaded = PlainScene;

  static Graph build(int n) {
    PlainScene scene;
    const int m = AppShape::materials(n);
    for (int j = 0; j < m; ++j) {
      scene.materials.emplace_back(new PlainMaterial);
      shapeMaterial(*scene.materials.back(), j);
    }
    std::vector<PlainNode*> nodes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (AppShape::isPart(i)) {
        PlainPart* q = new PlainPart;
        shapePart(*q, i);
        q->material = scene.materials[static_cast<size_t>(AppShape::material(i, n))].get();
        nodes[static_cast<size_t>(i)] = q;
      } else {
        nodes[static_cast<size_t>(i)] = new PlainNode;
      }
      shapeNode(*nodes[static_cast<size_t>(i)], i);
    }
    scene.root.reset(nodes[0]);
    for (int i = 0; i < n; ++i) {
      PlainNode* p = nodes[static_cast<size_t>(i)];
      if (i > 0) {
        p->parent = nodes[static_cast<size_t>(AppShape::parent(i))];
        p->parent->children.emplace_back(p);
      }
      for (int k = 0; k < AppShape::crossCount(i); ++k)
        p->cross.push_back(nodes[static_cast<size_t>(AppShape::cross(i, k, n))]);
    }
    return scene;
  }

  // Appends values to a byte vector.
  class Writer {
   public:
    explicit Writer(size_t reserve) { _bytes.reserve(reserve); }
    void raw(const void* p, size_t count) {
      const unsigned char* b = static_cast<const unsigned char*>(p);
      _bytes.insert(_bytes.end(), b, b + count);
    }
    template <class T>
    void value(const T& v) {
      raw(&v, sizeof(T));
    }
    void text(const std::string& s) {
      value(static_cast<std::uint32_t>(s.size()));
      raw(s.data(), s.size());
    }
    template <class T>
    void run(const std::vector<T>& v) {
      value(static_cast<std::uint32_t>(v.size()));
      raw(v.data(), v.size() * sizeof(T));
    }
    std::vector<unsigned char> take() { return std::move(_bytes); }

   private:
    std::vector<unsigned char> _bytes;
  };

  // Takes values from bytes the writer made (trusted: no checks).
  class Reader {
   public:
    explicit Reader(const unsigned char* p) : _p(p) {}
    template <class T>
    T value() {
      T v;
      std::memcpy(&v, _p, sizeof(T));
      _p += sizeof(T);
      return v;
    }
    void text(std::string& s) {
      const std::uint32_t length = value<std::uint32_t>();
      s.assign(reinterpret_cast<const char*>(_p), length);
      _p += length;
    }
    template <class T>
    void run(std::vector<T>& v) {
      v.resize(value<std::uint32_t>());
      std::memcpy(v.data(), _p, v.size() * sizeof(T));
      _p += v.size() * sizeof(T);
    }
    const unsigned char* position() const { return _p; }
    void skip(size_t count) { _p += count; }

   private:
    const unsigned char* _p;
  };

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  static Saved save(const PlainScene& scene) {
    // Numbering: pre-order from the root.
    std::vector<const PlainNode*> order;
    std::vector<const PlainNode*> stack{scene.root.get()};
    while (!stack.empty()) {
      const PlainNode* p = stack.back();
      stack.pop_back();
      const_cast<PlainNode*>(p)->serial = static_cast<std::uint32_t>(order.size());
      order.push_back(p);
      for (auto it = p->children.rbegin(); it != p->children.rend(); ++it)
        stack.push_back(it->get());
    }
    for (size_t j = 0; j < scene.materials.size(); ++j)
      scene.materials[j]->serial = static_cast<std::uint32_t>(j);

    Writer w(160 * order.size() + 64 * scene.materials.size() + 64);
    w.value(static_cast<std::uint32_t>(order.size()));
    w.value(static_cast<std::uint32_t>(scene.materials.size()));
    for (const auto& m : scene.materials) {
      w.text(m->name);
      w.value(m->density);
      w.run(m->color);
    }
    for (const PlainNode* p : order)
      w.value<unsigned char>(dynamic_cast<const PlainPart*>(p) != nullptr);
    for (const PlainNode* p : order) {
      w.text(p->name);
      w.value(p->x);
      w.value(p->y);
      w.value(p->z);
      w.value(p->id);
      w.value(p->stamp);
      w.run(p->samples);
      w.value(static_cast<std::uint32_t>(p->tags.size()));
      for (const std::string& t : p->tags) w.text(t);
      w.value(static_cast<std::uint32_t>(p->children.size()));
      for (const auto& c : p->children) w.value(c->serial);
      w.value(p->parent != nullptr ? p->parent->serial : kNone);
      w.value(static_cast<std::uint32_t>(p->cross.size()));
      for (const PlainNode* c : p->cross) w.value(c->serial);
      if (const PlainPart* q = dynamic_cast<const PlainPart*>(p)) {
        w.run(q->counts);
        w.text(q->label);
        w.text(q->unit);
        w.value(q->material->serial);
      }
    }
    return w.take();
  }
  static size_t bytes(const Saved& saved) { return saved.size(); }

  static Loaded load(const Saved& saved) {
    Reader r(saved.data());
    const std::uint32_t n = r.value<std::uint32_t>();
    const std::uint32_t m = r.value<std::uint32_t>();
    PlainScene scene;
    scene.materials.resize(m);
    for (auto& material : scene.materials) {
      material.reset(new PlainMaterial);
      r.text(material->name);
      material->density = r.value<double>();
      r.run(material->color);
    }
    std::vector<PlainNode*> nodes(n);
    const unsigned char* kinds = r.position();
    r.skip(n);
    for (std::uint32_t i = 0; i < n; ++i) nodes[i] = kinds[i] != 0 ? new PlainPart : new PlainNode;
    scene.root.reset(n > 0 ? nodes[0] : nullptr);
    for (std::uint32_t i = 0; i < n; ++i) {
      PlainNode* p = nodes[i];
      r.text(p->name);
      p->x = r.value<double>();
      p->y = r.value<double>();
      p->z = r.value<double>();
      p->id = r.value<std::int64_t>();
      p->stamp = r.value<std::int64_t>();
      r.run(p->samples);
      p->tags.resize(r.value<std::uint32_t>());
      for (std::string& t : p->tags) r.text(t);
      p->children.resize(r.value<std::uint32_t>());
      for (auto& c : p->children) c.reset(nodes[r.value<std::uint32_t>()]);
      const std::uint32_t parent = r.value<std::uint32_t>();
      p->parent = parent != kNone ? nodes[parent] : nullptr;
      p->cross.resize(r.value<std::uint32_t>());
      for (PlainNode*& c : p->cross) c = nodes[r.value<std::uint32_t>()];
      if (kinds[i] != 0) {
        PlainPart* q = static_cast<PlainPart*>(p);
        r.run(q->counts);
        r.text(q->label);
        r.text(q->unit);
        q->material = scene.materials[r.value<std::uint32_t>()].get();
      }
    }
    return scene;
  }
  static bool loaded(const Loaded& l) { return l.root != nullptr; }

  static std::uint64_t digest(const PlainScene& scene) {
    return digestTree<PlainPart>(scene.root.get());
  }

  static void release(PlainScene& scene) { scene = PlainScene(); }
};

#if KESH_HAVE_CEREAL
// cereal: shared and weak pointers, its binary archive through a string stream.
struct Cereal {
  using Graph = std::shared_ptr<CerealNode>;
  using Saved = std::string;
  using Loaded = std::shared_ptr<CerealNode>;

  static Graph build(int n) {
    const int m = AppShape::materials(n);
    std::vector<std::shared_ptr<CerealMaterial>> materials(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
      materials[static_cast<size_t>(j)] = std::make_shared<CerealMaterial>();
      shapeMaterial(*materials[static_cast<size_t>(j)], j);
    }
    std::vector<std::shared_ptr<CerealNode>> nodes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (AppShape::isPart(i)) {
        auto q = std::make_shared<CerealPart>();
        shapePart(*q, i);
        q->material = materials[static_cast<size_t>(AppShape::material(i, n))];
        nodes[static_cast<size_t>(i)] = q;
      } else {
        nodes[static_cast<size_t>(i)] = std::make_shared<CerealNode>();
      }
      shapeNode(*nodes[static_cast<size_t>(i)], i);
    }
    for (int i = 0; i < n; ++i) {
      CerealNode& node = *nodes[static_cast<size_t>(i)];
      if (i > 0) {
        const auto& parent = nodes[static_cast<size_t>(AppShape::parent(i))];
        node.parent = parent;
        parent->children.push_back(nodes[static_cast<size_t>(i)]);
      }
      for (int k = 0; k < AppShape::crossCount(i); ++k)
        node.cross.push_back(nodes[static_cast<size_t>(AppShape::cross(i, k, n))]);
    }
    return nodes[0];
  }

  static Saved save(const Graph& root) {
    std::ostringstream out;
    {
      cereal::BinaryOutputArchive archive(out);
      archive(root);
    }
    return out.str();
  }
  static size_t bytes(const Saved& saved) { return saved.size(); }

  static Loaded load(const Saved& saved) {
    std::istringstream in(saved);
    Loaded root;
    cereal::BinaryInputArchive archive(in);
    archive(root);
    return root;
  }
  static bool loaded(const Loaded& l) { return l != nullptr; }

  static std::uint64_t digest(const Graph& root) { return digestTree<CerealPart>(root.get()); }

  static void release(Graph& root) { root.reset(); }
};
#endif

#if KESH_HAVE_BOOST
// Boost.Serialization: raw pointers tracked by its binary archive through a string stream.
struct Boost {
  using Graph = std::unique_ptr<BoostScene>;
  using Saved = std::string;
  using Loaded = std::unique_ptr<BoostScene>;

  static Graph build(int n) {
    Graph scene(new BoostScene);
    const int m = AppShape::materials(n);
    for (int j = 0; j < m; ++j) {
      scene->materials.push_back(new BoostMaterial);
      shapeMaterial(*scene->materials.back(), j);
    }
    std::vector<BoostNode*> nodes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (AppShape::isPart(i)) {
        BoostPart* q = new BoostPart;
        shapePart(*q, i);
        q->material = scene->materials[static_cast<size_t>(AppShape::material(i, n))];
        nodes[static_cast<size_t>(i)] = q;
      } else {
        nodes[static_cast<size_t>(i)] = new BoostNode;
      }
      shapeNode(*nodes[static_cast<size_t>(i)], i);
    }
    scene->root = nodes[0];
    for (int i = 0; i < n; ++i) {
      BoostNode* p = nodes[static_cast<size_t>(i)];
      if (i > 0) {
        p->parent = nodes[static_cast<size_t>(AppShape::parent(i))];
        p->parent->children.push_back(p);
      }
      for (int k = 0; k < AppShape::crossCount(i); ++k)
        p->cross.push_back(nodes[static_cast<size_t>(AppShape::cross(i, k, n))]);
    }
    return scene;
  }

  static Saved save(const Graph& scene) {
    std::ostringstream out;
    {
      boost::archive::binary_oarchive archive(out);
      const BoostScene& s = *scene;
      archive << s;
    }
    return out.str();
  }
  static size_t bytes(const Saved& saved) { return saved.size(); }

  static Loaded load(const Saved& saved) {
    std::istringstream in(saved);
    Loaded scene(new BoostScene);
    boost::archive::binary_iarchive archive(in);
    archive >> *scene;
    return scene;
  }
  static bool loaded(const Loaded& l) { return l != nullptr && l->root != nullptr; }

  static std::uint64_t digest(const Graph& scene) { return digestTree<BoostPart>(scene->root); }

  static void release(Graph& scene) { scene.reset(); }
};
#endif

// ---- sizes and the contenders' table ------------------------------------------------------------

const int kSmallLimit = 100000;     // up to here: repetitions of at least kSmallMinSeconds
const int kKeepAllLimit = 1000000;  // up to here: every contender's graphs kept, runs interleaved
const int kSmallRepetitions = 9;
const double kSmallMinSeconds = 0.2;
const int kLargeRepetitions = 5;
const int kHugeRepetitions = 3;
const int kMinObjects = 100;
const int kMaxObjects = 20000000;  // the streams stay far below the 4 GiB a MemoryStream holds

// The sizes of this run: APPBENCH_OBJECTS (numbers separated by commas) or 20,000 and 1,000,000;
// in ascending order.
std::vector<int>& sizes() {
  static std::vector<int> all;
  return all;
}

bool readSizes() {
  const char* text = std::getenv("APPBENCH_OBJECTS");
  std::vector<int>& list = sizes();
  list.clear();
  if (text == nullptr || *text == '\0') {
    list = {20000, 1000000};
    return true;
  }
  std::string item;
  std::stringstream in(text);
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const long n = std::strtol(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '\0' || n < kMinObjects || n > kMaxObjects) {
      std::fprintf(stderr, "APPBENCH_OBJECTS: '%s' is no size from %d to %d\n", item.c_str(),
                   kMinObjects, kMaxObjects);
      return false;
    }
    list.push_back(static_cast<int>(n));
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return !list.empty();
}

enum Contender { kKit, kFloor, kCereal, kBoost, kContenders };
enum Operation { kSave, kLoad, kReleaseLoaded, kReleaseBuilt, kOperations };

const char* const kOperationNames[kOperations] = {"Save", "Load", "ReleaseLoaded", "ReleaseBuilt"};
const char* const kOperationLabels[kOperations] = {"save", "load", "release loaded",
                                                   "release built"};

struct ContenderInfo {
  const char* label;     // in the printed tables
  const char* function;  // the benchmark's name without the operation
  bool bAvailable;
};

const ContenderInfo kContenderInfo[kContenders] = {
    {"kit", "BM_Torvane", true},
    {"floor", "BM_HandWritten", true},
    {"cereal", "BM_Cereal", KESH_HAVE_CEREAL != 0},
    {"Boost", "BM_Boost", KESH_HAVE_BOOST != 0},
};

// The name of a timed run up to its size, e.g. "BM_TorvaneLoad/1000000/".
std::string runPrefix(int c, int op, int n) {
  return std::string(kContenderInfo[c].function) + kOperationNames[op] + "/" + std::to_string(n) +
         "/";
}

int sizeOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// ---- kept graphs and streams --------------------------------------------------------------------

// The built graph and its saved bytes of one contender and size, made on first use.
template <class C>
struct Kept {
  bool bGraph = false;
  typename C::Graph graph{};
  bool bSaved = false;
  typename C::Saved saved{};
};

template <class C>
std::map<int, Kept<C>>& keptOf() {
  static std::map<int, Kept<C>> kept;
  return kept;
}

template <class C>
typename C::Graph& keptGraph(int n) {
  Kept<C>& k = keptOf<C>()[n];
  if (!k.bGraph) {
    k.graph = C::build(n);
    k.bGraph = true;
  }
  return k.graph;
}

// The bytes are saved on the big stack (cereal's and Boost's saves recurse).
template <class C>
const typename C::Saved& keptSaved(int n) {
  Kept<C>& k = keptOf<C>()[n];
  if (!k.bSaved) {
    typename C::Graph& graph = keptGraph<C>(n);
    runOnBigStack([&] { k.saved = C::save(graph); });
    k.bSaved = true;
  }
  return k.saved;
}

template <class C>
void dropKept(int n) {
  auto it = keptOf<C>().find(n);
  if (it == keptOf<C>().end()) return;
  if (it->second.bGraph) runOnBigStack([&] { C::release(it->second.graph); });
  keptOf<C>().erase(it);
}

// Calls `visit` with a null pointer to contender c's struct: its type names the contender.
template <class Visitor>
void forContender(int c, Visitor&& visit) {
  switch (c) {
    case kKit: visit(static_cast<Kit*>(nullptr)); break;
    case kFloor: visit(static_cast<Floor*>(nullptr)); break;
#if KESH_HAVE_CEREAL
    case kCereal: visit(static_cast<Cereal*>(nullptr)); break;
#endif
#if KESH_HAVE_BOOST
    case kBoost: visit(static_cast<Boost*>(nullptr)); break;
#endif
    default: break;
  }
}

// Above kKeepAllLimit nodes only the running contender's graphs of that size stay.
void keepOnly(int c, int n) {
  if (n <= kKeepAllLimit) return;
  for (int other = 0; other < kContenders; ++other) {
    if (other == c) continue;
    forContender(other, [n](auto* tag) { dropKept<std::remove_pointer_t<decltype(tag)>>(n); });
  }
}

void dropAllKept() {
  for (int n : sizes()) {
    for (int c = 0; c < kContenders; ++c)
      forContender(c, [n](auto* tag) { dropKept<std::remove_pointer_t<decltype(tag)>>(n); });
  }
}

// ---- the timed runs -----------------------------------------------------------------------------

template <class C, int kContender>
void benchSave(benchmark::State& state) {
  const int n = sizeOf(state);
  keepOnly(kContender, n);
  const typename C::Graph& graph = keptGraph<C>(n);
  size_t bytes = 0;
  runOnBigStack([&] {
    for (auto _ : state) {
      timed(state, [&] {
        const typename C::Saved saved = C::save(graph);
        bytes = C::bytes(saved);
        benchmark::DoNotOptimize(&saved);
      });
    }
  });
  if (bytes == 0) state.SkipWithError("save failed");
  state.counters["bytes"] = static_cast<double>(bytes);
}

template <class C, int kContender>
void benchLoad(benchmark::State& state) {
  const int n = sizeOf(state);
  keepOnly(kContender, n);
  const typename C::Saved& saved = keptSaved<C>(n);
  bool bFailed = false;
  runOnBigStack([&] {
    for (auto _ : state) {
      typename C::Loaded loaded{};
      timed(state, [&] { loaded = C::load(saved); });
      bFailed |= !C::loaded(loaded);
      C::release(loaded);
    }
  });
  if (bFailed) state.SkipWithError("load failed");
  state.counters["bytes"] = static_cast<double>(C::bytes(saved));
}

template <class C, int kContender>
void benchReleaseLoaded(benchmark::State& state) {
  const int n = sizeOf(state);
  keepOnly(kContender, n);
  const typename C::Saved& saved = keptSaved<C>(n);
  bool bFailed = false;
  runOnBigStack([&] {
    for (auto _ : state) {
      typename C::Loaded loaded = C::load(saved);
      bFailed |= !C::loaded(loaded);
      timed(state, [&] { C::release(loaded); });
    }
  });
  if (bFailed) state.SkipWithError("load failed");
}

template <class C, int kContender>
void benchReleaseBuilt(benchmark::State& state) {
  const int n = sizeOf(state);
  keepOnly(kContender, n);
  runOnBigStack([&] {
    for (auto _ : state) {
      typename C::Graph graph = C::build(n);
      timed(state, [&] { C::release(graph); });
    }
  });
}

using BenchFunction = void (*)(benchmark::State&);

template <class C, int kContender>
void functionsOf(BenchFunction (&functions)[kOperations]) {
  functions[kSave] = benchSave<C, kContender>;
  functions[kLoad] = benchLoad<C, kContender>;
  functions[kReleaseLoaded] = benchReleaseLoaded<C, kContender>;
  functions[kReleaseBuilt] = benchReleaseBuilt<C, kContender>;
}

// The benchmark functions of contender c by operation; false when it is not built in.
bool benchFunctions(int c, BenchFunction (&functions)[kOperations]) {
  switch (c) {
    case kKit: functionsOf<Kit, kKit>(functions); return true;
    case kFloor: functionsOf<Floor, kFloor>(functions); return true;
#if KESH_HAVE_CEREAL
    case kCereal: functionsOf<Cereal, kCereal>(functions); return true;
#endif
#if KESH_HAVE_BOOST
    case kBoost: functionsOf<Boost, kBoost>(functions); return true;
#endif
    default: return false;
  }
}

// ---- peak memory and blocks, one child process per measurement ----------------------------------

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes, or -1.
long statusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  const size_t length = std::strlen(field);
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10) * 1024;
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Sets the resident high-water mark of this process to its resident memory now.
bool resetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool written = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && written;
}

// What one operation of one contender took, passed from the child as plain bytes.
struct MemoryFigures {
  bool bMeasured = false;    // the operation ran to the end and its graph had the kit's digest
  bool bRan = false;         // the operation ran to the end (its graph's digest was taken)
  bool bSame = false;        // ... and the graph had the kit's digest
  double peakBytes = 0;      // peak resident memory above the start (see the file comment)
  double graphBytes = 0;     // save: resident memory of the built graph
  double streamBytes = 0;    // the stream saved or read
  double stackBytes = 0;     // the stack pages the operation touched
  long blocks = 0;           // heap blocks allocated by the operation
  long reallocs = 0;         // reallocations of existing blocks by the operation
  long frees = 0;            // blocks freed by the operation
  long graphBlocks = 0;      // save: heap blocks of building the graph
  std::uint64_t digest = 0;  // of the graph built (save, release built) or loaded
};

struct Counts {
  long blocks, reallocs, frees;
};

void startCounting() {
  g_nBlocks = 0;
  g_nReallocs = 0;
  g_nFrees = 0;
  g_bCounting = true;
}

Counts stopCounting() {
  g_bCounting = false;
  return Counts{g_nBlocks, g_nReallocs, g_nFrees};
}

// Runs `operation` once on a fresh stack of `stackBytes`, counting its blocks, with the peak
// reset just before; `figures` gets the peak above the resident memory at the reset, the stack
// touched and the counts.
template <class Operation>
void measure(MemoryFigures& figures, size_t stackBytes, long start, Operation operation) {
  StackRegion stack(stackBytes);
  Counts counts{};
  stack.run([&] {
    startCounting();
    operation();
    counts = stopCounting();
  });
  // The kernel updates the resident counters in steps: a release that takes nothing may read a
  // little below its start.
  figures.peakBytes = static_cast<double>(std::max(0L, statusBytes("VmHWM") - start));
  figures.stackBytes = static_cast<double>(stack.residentBytes());
  figures.blocks = counts.blocks;
  figures.reallocs = counts.reallocs;
  figures.frees = counts.frees;
}

// Trims the allocator, resets the peak and answers the resident memory now (-1 on failure).
long startPeak() {
  malloc_trim(0);
  if (!resetPeak()) return -1;
  return statusBytes("VmRSS");
}

// Runs `body` on a fresh stack of `stackBytes` (the preparations of cereal and Boost recurse).
template <class Body>
void onFreshStack(size_t stackBytes, Body body) {
  StackRegion stack(stackBytes);
  stack.run(body);
}

// One measurement, run in the child; nothing is released at the end (the child exits).
template <class C>
MemoryFigures measureOperation(int op, int n, size_t stackBytes, std::uint64_t expected) {
  MemoryFigures figures;
  switch (op) {
    case kSave: {
      const long start = startPeak();
      if (start < 0) return figures;
      typename C::Graph graph{};
      startCounting();
      graph = C::build(n);
      figures.graphBlocks = stopCounting().blocks;
      figures.graphBytes = static_cast<double>(statusBytes("VmRSS") - start);
      typename C::Saved saved{};
      measure(figures, stackBytes, start, [&] { saved = C::save(graph); });
      figures.streamBytes = static_cast<double>(C::bytes(saved));
      figures.digest = C::digest(graph);
      figures.bMeasured = C::bytes(saved) > 0;
      break;
    }
    case kLoad: {
      typename C::Saved saved{};
      {
        typename C::Graph graph = C::build(n);
        onFreshStack(stackBytes, [&] { saved = C::save(graph); });
        C::release(graph);
      }
      const long start = startPeak();
      if (start < 0) return figures;
      typename C::Loaded loaded{};
      measure(figures, stackBytes, start, [&] { loaded = C::load(saved); });
      figures.streamBytes = static_cast<double>(C::bytes(saved));
      // The stream was resident before the load started.
      figures.peakBytes += figures.streamBytes;
      figures.bMeasured = C::loaded(loaded);
      if (figures.bMeasured) figures.digest = C::digest(loaded);
      break;
    }
    case kReleaseLoaded: {
      typename C::Loaded loaded{};
      {
        typename C::Saved saved{};
        typename C::Graph graph = C::build(n);
        onFreshStack(stackBytes, [&] { saved = C::save(graph); });
        C::release(graph);
        onFreshStack(stackBytes, [&] { loaded = C::load(saved); });
      }
      if (!C::loaded(loaded)) return figures;
      figures.digest = C::digest(loaded);
      const long start = startPeak();
      if (start < 0) return figures;
      measure(figures, stackBytes, start, [&] { C::release(loaded); });
      figures.bMeasured = true;
      break;
    }
    case kReleaseBuilt: {
      typename C::Graph graph = C::build(n);
      figures.digest = C::digest(graph);
      const long start = startPeak();
      if (start < 0) return figures;
      measure(figures, stackBytes, start, [&] { C::release(graph); });
      figures.bMeasured = true;
      break;
    }
    default: break;
  }
  figures.bRan = figures.bMeasured;
  figures.bSame = figures.digest == expected;
  figures.bMeasured = figures.bRan && figures.bSame;
  return figures;
}

// The C library's allocator settings by default (a trim threshold and a mapping threshold of
// 128 KiB, up to 65,536 mapped blocks).
const int kDefaultTrimThreshold = 128 * 1024;
const int kDefaultMmapThreshold = 128 * 1024;
const int kDefaultMmapMax = 65536;

// Runs measureOperation of contender c in a child process with the C library's default allocator
// settings; `signal` receives the signal that ended the child (0 when it exited).
MemoryFigures measureInChild(int c, int op, int n, size_t stackBytes, std::uint64_t expected,
                             int& signal) {
  MemoryFigures figures;
  signal = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return figures;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return figures;
  }
  if (pid == 0) {
    close(fds[0]);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
    MemoryFigures measured;
    forContender(c, [&](auto* tag) {
      measured =
          measureOperation<std::remove_pointer_t<decltype(tag)>>(op, n, stackBytes, expected);
    });
    const ssize_t written = write(fds[1], &measured, sizeof(measured));
    _exit(written == static_cast<ssize_t>(sizeof(measured)) ? 0 : 1);
  }
  close(fds[1]);
  size_t got = 0;
  while (got < sizeof(figures)) {
    const ssize_t r = read(fds[0], reinterpret_cast<char*>(&figures) + got, sizeof(figures) - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) signal = WTERMSIG(status);
  if (got != sizeof(figures)) figures = MemoryFigures();
  return figures;
}

// The digest every contender's graph must have at n nodes: the kit's built graph's, made in a
// child so that this process stays small.
std::uint64_t expectedDigest(int n) {
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  if (pid == 0) {
    close(fds[0]);
    const std::uint64_t digest = digestKit(Kit::build(n));
    const ssize_t written = write(fds[1], &digest, sizeof(digest));
    _exit(written == static_cast<ssize_t>(sizeof(digest)) ? 0 : 1);
  }
  close(fds[1]);
  std::uint64_t digest = 0;
  if (read(fds[0], &digest, sizeof(digest)) != static_cast<ssize_t>(sizeof(digest))) digest = 0;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return digest;
}

// Whether the command line's --benchmark_filter (a regular expression, "-" in front for the
// runs it does not match) selects the run named `name`.
bool selected(const std::string& filter, const std::string& name) {
  if (filter.empty() || filter == "." || filter == "all") return true;
  const bool bNegative = filter[0] == '-';
  try {
    const std::regex pattern(bNegative ? filter.substr(1) : filter, std::regex::extended);
    return std::regex_search(name, pattern) != bNegative;
  } catch (const std::regex_error&) {
    return true;
  }
}

// The memory figures by size, contender and operation.
struct SizeFigures {
  MemoryFigures figures[kContenders][kOperations];
  std::uint64_t expected = 0;
};
using MemoryTable = std::map<int, SizeFigures>;

const size_t kGiB = 1024u * 1024u * 1024u;
const size_t kMiB = 1024u * 1024u;

// The measurements of every available contender at n nodes (at sizes above the smallest, those
// the filter selects), on stacks of `stackBytes` (doubled and tried again when a child dies of
// its stack, up to 32 GiB).
void measureSize(MemoryTable& table, int n, size_t& stackBytes, const std::string& filter) {
  SizeFigures& size = table[n];
  size.expected = expectedDigest(n);
  for (int c = 0; c < kContenders; ++c) {
    if (!kContenderInfo[c].bAvailable) continue;
    for (int op = 0; op < kOperations; ++op) {
      if (n != sizes().front() && !selected(filter, runPrefix(c, op, n))) continue;
      int signal = 0;
      MemoryFigures figures = measureInChild(c, op, n, stackBytes, size.expected, signal);
      while (signal == SIGSEGV && stackBytes < 32 * kGiB) {
        stackBytes *= 2;
        std::printf("stack note: %s %s of %d nodes ran out of stack; trying %.1f GiB\n",
                    kContenderInfo[c].label, kOperationLabels[op], n,
                    static_cast<double>(stackBytes) / static_cast<double>(kGiB));
        figures = measureInChild(c, op, n, stackBytes, size.expected, signal);
      }
      if (signal != 0) {
        std::printf("memory: %s %s of %d nodes: the child died of signal %d\n",
                    kContenderInfo[c].label, kOperationLabels[op], n, signal);
      } else if (!figures.bMeasured) {
        std::printf("memory: %s %s of %d nodes: FAILED (no graph, or not the kit's digest)\n",
                    kContenderInfo[c].label, kOperationLabels[op], n);
      }
      size.figures[c][op] = figures;
    }
  }
}

// The stack for n nodes: 1.5 times the most any measurement touched per node at the smallest
// size, scaled to n, in whole 256 MiB, at least 1 GiB.
size_t stackFor(int n, const MemoryTable& table, double& perObject) {
  perObject = 0;
  auto small = table.find(sizes().front());
  if (small != table.end()) {
    for (int c = 0; c < kContenders; ++c) {
      for (int op = 0; op < kOperations; ++op) {
        const MemoryFigures& f = small->second.figures[c][op];
        if (f.bMeasured) perObject = std::max(perObject, f.stackBytes / small->first);
      }
    }
  }
  const double needed = 1.5 * perObject * n;
  const size_t quantum = 256 * kMiB;
  const size_t bytes = static_cast<size_t>(needed / static_cast<double>(quantum) + 1) * quantum;
  return std::max(bytes, kGiB);
}

// ---- the summary --------------------------------------------------------------------------------

// The median time per iteration (ms) of the run whose name starts with `prefix`, or -1.
double timeOf(const std::map<std::string, double>& times, const std::string& prefix) {
  for (const auto& entry : times) {
    if (entry.first.compare(0, prefix.size(), prefix) == 0) return entry.second;
  }
  return -1;
}

std::string format(const char* pattern, double value, bool bValid) {
  if (!bValid) return "-";
  char text[64];
  std::snprintf(text, sizeof(text), pattern, value);
  return text;
}

double megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

void printTimes(const std::map<std::string, double>& times) {
  std::printf("\ntime per node (medians, CPU time of the benchmark thread) and its ratios:\n");
  std::printf("%-7s %8s | %-31s | %-31s | %-31s\n", "", "", "ns per node", "time / the floor's",
              "time / cereal's");
  std::printf("%-7s %8s", "", "nodes");
  for (int group = 0; group < 3; ++group) {
    std::printf(" |");
    for (const char* op : {"save", "load", "rel.ld", "rel.bt"}) std::printf(" %7s", op);
  }
  std::printf("\n");
  for (int n : sizes()) {
    for (int c = 0; c < kContenders; ++c) {
      if (!kContenderInfo[c].bAvailable) continue;
      std::printf("%-7s %8d |", kContenderInfo[c].label, n);
      double t[kOperations];
      for (int op = 0; op < kOperations; ++op) {
        t[op] = timeOf(times, runPrefix(c, op, n));
        std::printf(" %7s", format("%.1f", t[op] * 1e6 / n, t[op] > 0).c_str());
      }
      for (int reference : {kFloor, kCereal}) {
        std::printf(" |");
        for (int op = 0; op < kOperations; ++op) {
          const double r = timeOf(times, runPrefix(reference, op, n));
          std::printf(" %7s", format("%.2fx", t[op] / r, t[op] > 0 && r > 0).c_str());
        }
      }
      std::printf("\n");
    }
  }
  std::printf("(rel.ld: release of the loaded graph; rel.bt: release of the built graph)\n");
}

void printMemory(const MemoryTable& memory) {
  std::printf("\nstreams, memory (MB) and heap blocks per node:\n");
  std::printf("%-7s %8s %11s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n", "", "nodes",
              "stream", "bytes/", "graph", "save", "load", "rel.ld", "rel.bt", "build", "save",
              "load", "rel.ld", "rel.bt", "same");
  std::printf("%-7s %8s %11s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n", "", "", "bytes",
              "node", "MB", "peak", "peak", "peak", "peak", "blocks", "blocks", "blocks", "frees",
              "frees", "graph");
  for (const auto& size : memory) {
    const int n = size.first;
    for (int c = 0; c < kContenders; ++c) {
      if (!kContenderInfo[c].bAvailable) continue;
      const MemoryFigures* f = size.second.figures[c];
      const bool b[kOperations] = {f[0].bMeasured, f[1].bMeasured, f[2].bMeasured, f[3].bMeasured};
      bool bAnyRan = false;
      bool bAllSame = true;
      for (int op = 0; op < kOperations; ++op) {
        bAnyRan |= f[op].bRan;
        if (f[op].bRan) bAllSame &= f[op].bSame;
      }
      if (!bAnyRan) continue;
      const double stream = b[kSave] ? f[kSave].streamBytes : f[kLoad].streamBytes;
      const bool bStream = b[kSave] || b[kLoad];
      const double perNode = 1.0 / n;
      std::printf(
          "%-7s %8d %11s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n",
          kContenderInfo[c].label, n, format("%.0f", stream, bStream).c_str(),
          format("%.1f", stream * perNode, bStream).c_str(),
          format("%.1f", megabytes(f[kSave].graphBytes), b[kSave]).c_str(),
          format("%.1f", megabytes(f[kSave].peakBytes), b[kSave]).c_str(),
          format("%.1f", megabytes(f[kLoad].peakBytes), b[kLoad]).c_str(),
          format("%.1f", megabytes(f[kReleaseLoaded].peakBytes), b[kReleaseLoaded]).c_str(),
          format("%.1f", megabytes(f[kReleaseBuilt].peakBytes), b[kReleaseBuilt]).c_str(),
          format("%.2f", f[kSave].graphBlocks * perNode, b[kSave] && KESH_BENCH_COUNTS_BLOCKS)
              .c_str(),
          format("%.2f", f[kSave].blocks * perNode, b[kSave] && KESH_BENCH_COUNTS_BLOCKS).c_str(),
          format("%.2f", f[kLoad].blocks * perNode, b[kLoad] && KESH_BENCH_COUNTS_BLOCKS).c_str(),
          format("%.2f", f[kReleaseLoaded].frees * perNode,
                 b[kReleaseLoaded] && KESH_BENCH_COUNTS_BLOCKS)
              .c_str(),
          format("%.2f", f[kReleaseBuilt].frees * perNode,
                 b[kReleaseBuilt] && KESH_BENCH_COUNTS_BLOCKS)
              .c_str(),
          bAllSame ? "yes" : "NO");
    }
  }
  std::printf(
      "(graph MB: the built graph; save peak: graph + save + stream; load peak: the stream + the\n"
      " load, the graph built included; release peaks: above what the release started from; all\n"
      " with the stack pages touched. Blocks: allocated while building the graph, saving and\n"
      " loading; frees: blocks freed by each release. Same graph: the graph every operation built\n"
      " or loaded gave the kit's digest; a figure of a graph that did not shows \"-\".)\n");
#if !KESH_BENCH_COUNTS_BLOCKS
  std::printf("heap blocks: not counted in this build (the sanitizer replaces the allocator)\n");
#endif
}

void printStackNote(const MemoryTable& memory, double perObject, size_t stackBytes) {
  std::printf(
      "\nstack note: cereal and Boost write and read a shared object where they first meet it,"
      " recursing along children, parent and cross links; every contender runs on a thread"
      " with a stack of %.2f GiB reserved (1.5x the most touched per node at %d nodes, %.0f"
      " bytes per node, scaled to %d nodes; at least 1 GiB; address space, resident only"
      " where touched). Stack touched (MB):",
      static_cast<double>(stackBytes) / static_cast<double>(kGiB), sizes().front(), perObject,
      sizes().back());
  for (const auto& size : memory) {
    for (int c : {kCereal, kBoost}) {
      if (!kContenderInfo[c].bAvailable) continue;
      const MemoryFigures* f = size.second.figures[c];
      std::printf(" %s %d save %s load %s;", kContenderInfo[c].label, size.first,
                  format("%.1f", megabytes(f[kSave].stackBytes), f[kSave].bMeasured).c_str(),
                  format("%.1f", megabytes(f[kLoad].stackBytes), f[kLoad].bMeasured).c_str());
    }
  }
  std::printf("\n");
}

// ---- one run of each operation, for a profiler --------------------------------------------------

// Each operation of a contender in a function of its own, so that a profiler can select it, e.g.
//   valgrind --tool=callgrind --toggle-collect='*profileSave<*Kit>*' ApplicationGraphBench
// with APPBENCH_PROFILE=1. Each marks its step, so that the compiler never folds two of them
// into one (a contender whose loaded and built graphs are of one type releases both alike).
volatile int g_nProfileStep = 0;

template <class C>
__attribute__((noinline)) typename C::Saved profileSave(const typename C::Graph& graph) {
  g_nProfileStep = kSave;
  return C::save(graph);
}
template <class C>
__attribute__((noinline)) typename C::Loaded profileLoad(const typename C::Saved& saved) {
  g_nProfileStep = kLoad;
  return C::load(saved);
}
template <class C>
__attribute__((noinline)) void profileReleaseLoaded(typename C::Loaded& loaded) {
  g_nProfileStep = kReleaseLoaded;
  C::release(loaded);
}
template <class C>
__attribute__((noinline)) void profileReleaseBuilt(typename C::Graph& graph) {
  g_nProfileStep = kReleaseBuilt;
  C::release(graph);
}

// Builds the graph of n nodes, runs save, load and release of the loaded graph once untimed (so
// that what the first run sets up once is not profiled), then each operation once through its
// profile function; false when a graph did not come back whole.
template <class C>
bool profileOnce(int n) {
  bool bWhole = true;
  runOnBigStack([&] {
    typename C::Graph graph = C::build(n);
    {
      const typename C::Saved saved = C::save(graph);
      typename C::Loaded loaded = C::load(saved);
      bWhole &= C::loaded(loaded) && C::digest(loaded) == C::digest(graph);
      C::release(loaded);
    }
    const typename C::Saved saved = profileSave<C>(graph);
    typename C::Loaded loaded = profileLoad<C>(saved);
    bWhole &= C::loaded(loaded) && C::digest(loaded) == C::digest(graph);
    profileReleaseLoaded<C>(loaded);
    profileReleaseBuilt<C>(graph);
  });
  return bWhole;
}

// APPBENCH_PROFILE=1: every contender's operations once each at the smallest size, nothing else
// (no benchmark, no child process).
int profileAll() {
  const int n = sizes().front();
  int result = 0;
  for (int c = 0; c < kContenders; ++c) {
    forContender(c, [&](auto* tag) {
      const bool bWhole = profileOnce<std::remove_pointer_t<decltype(tag)>>(n);
      std::printf("profile: %s at %d nodes: %s\n", kContenderInfo[c].label, n,
                  bWhole ? "save, load, release loaded, release built" : "FAILED");
      if (!bWhole) result = 1;
    });
  }
  return result;
}

}  // namespace

KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_HandWrittenSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_HandWrittenLoad);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneReleaseLoaded, BM_HandWrittenReleaseLoaded);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneReleaseBuilt, BM_HandWrittenReleaseBuilt);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_CerealSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_CerealLoad);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneReleaseLoaded, BM_CerealReleaseLoaded);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneReleaseBuilt, BM_CerealReleaseBuilt);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_BoostSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_BoostLoad);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneReleaseLoaded, BM_BoostReleaseLoaded);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneReleaseBuilt, BM_BoostReleaseBuilt);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneReleaseLoaded, BM_TorvaneReleaseBuilt);
KESH_BENCH_RATIO_FAMILY(BM_HandWrittenReleaseLoaded, BM_HandWrittenReleaseBuilt);
KESH_BENCH_RATIO_FAMILY(BM_CerealReleaseLoaded, BM_CerealReleaseBuilt);
KESH_BENCH_RATIO_FAMILY(BM_BoostReleaseLoaded, BM_BoostReleaseBuilt);

int main(int argc, char** argv) {
  if (!readSizes()) return 2;
  // As the object-stream benchmark: one arena, freed memory kept (large blocks included), so
  // that no iteration pays for fresh pages the previous one gave back. The memory measurements
  // go back to the C library's defaults.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  mallopt(M_MMAP_MAX, 0);

  std::string filter;
  bool bListOnly = false;
  bool bOrderGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string filterOption = "--benchmark_filter=";
    if (arg.rfind(filterOption, 0) == 0) filter = arg.substr(filterOption.size());
    if (arg.rfind("--benchmark_list_tests", 0) == 0) {
      bListOnly = arg.find("=false") == std::string::npos && arg.find("=0") == std::string::npos;
    }
    bOrderGiven |= arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
  }

  kesh::Platform::setDebugLevel(0);
  torvane::System::initializeSystem();
  const char* profile = std::getenv("APPBENCH_PROFILE");
  if (profile != nullptr && std::strcmp(profile, "1") == 0) return profileAll();

  // The memory first, while this process is small; the stack of the larger sizes follows from
  // the smallest one's.
  MemoryTable memory;
  double perObject = 0;
  if (!bListOnly) {
    size_t stackBytes = kGiB;
    for (int n : sizes()) {
      stackBytes = std::max(stackBytes, stackFor(n, memory, perObject));
      measureSize(memory, n, stackBytes, filter);
    }
    bigStackBytes() = stackBytes;
    stackFor(sizes().back(), memory, perObject);  // the figure per node, for the note
  }

  for (int n : sizes()) {
    for (int c = 0; c < kContenders; ++c) {
      BenchFunction functions[kOperations];
      if (!benchFunctions(c, functions)) continue;
      for (int op = 0; op < kOperations; ++op) {
        const std::string name = std::string(kContenderInfo[c].function) + kOperationNames[op];
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark(name.c_str(), functions[op]);
        b->Arg(n)->Unit(benchmark::kMillisecond)->UseManualTime()->ReportAggregatesOnly(true);
        if (n <= kSmallLimit) {
          b->MinTime(kSmallMinSeconds)->Repetitions(kSmallRepetitions);
        } else {
          b->Iterations(1)->Repetitions(n <= kKeepAllLimit ? kLargeRepetitions : kHugeRepetitions);
        }
      }
    }
  }

  // Above kKeepAllLimit the runs go in the order registered (contender after contender), so that
  // one contender's graphs are kept at a time.
  std::vector<char*> args(argv, argv + argc);
  static char inOrder[] = "--benchmark_enable_random_interleaving=false";
  if (sizes().back() > kKeepAllLimit && !bOrderGiven) args.insert(args.begin() + 1, inOrder);
  int nArgs = static_cast<int>(args.size());
  args.push_back(nullptr);

  std::map<std::string, double> times;
  const int result = ::benchratio::runInterleavedAndPrintRatios(nArgs, args.data(), &times);
  dropAllKept();
  if (bListOnly) return result;
  printTimes(times);
  printMemory(memory);
  printStackNote(memory, perObject, bigStackBytes());
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this run: %ld KiB\n", usage.ru_maxrss);
  return result;
}
