// SerializerDemo.cpp - the main job of the kit: save and reload an object graph in every format.
//
// The program starts the object library with one call (which also loads the plug-ins beside
// it), builds a graph of a few thousand objects of reflective classes with a field of every
// kind (each primitive type, arrays of primitives, counted and weak links, arrays of both; the
// counted links form one long cycle and share their targets), and saves it once in the format
// of every extension registered with the serializer. Each file is loaded back by a fresh
// serializer and compared with the original, object by object and field by field. A table
// shows format, size and times; the shut-down at the end prints the leak report (the platform
// writes it to standard error), and the program fails when a graph differs or a tracked block is
// left.
#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/Image.h>
#include <torvane/Libtorvane.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>
#include <torvane/System.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace demo {

// ---- the classes ---------------------------------------------------------------------------------

class LibDemo : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibDemo)
 public:
  const char* getLibraryName() const override { return "demo"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};

class Node : public torvane::Object {
  TORVANE_CLASS(Node)
 public:
  int _nId = 0;
  signed char _nS8 = 0;
  unsigned char _nU8 = 0;
  short _nS16 = 0;
  unsigned short _nU16 = 0;
  unsigned int _nU32 = 0;
  long _nLong = 0;
  unsigned long _nULong = 0;
  float _fWeight = 0;
  bool _bFlag = false;
  torvane::String _name;
  torvane::Image _blob;
  torvane::Extensible<int, 4> _values;
  torvane::Extensible<float, 4> _samples;
  torvane::Extensible<torvane::String, 2> _labels;
  Node* _pNext = nullptr;                  // counted: the graph is one long cycle
  Node* _pBuddy = nullptr;                 // weak
  torvane::Extensible<Node*, 4> _links;    // counted, shared targets
  torvane::Extensible<Node*, 2> _watched;  // weak
};

// A node that also keeps a table of its neighbours' ids.
class Hub : public Node {
  TORVANE_CLASS(Hub)
 public:
  torvane::Extensible<unsigned short, 8> _table;
};

TORVANE_IMPLEMENT_LIBRARY(LibDemo)
TORVANE_REGISTER_LIBRARY(LibDemo)

TORVANE_IMPLEMENT_CLASS(Node, torvane::Object, "demo::Node", LibDemo)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_nId);
  TORVANE_PRIMITIVE(_nS8);
  TORVANE_PRIMITIVE(_nU8);
  TORVANE_PRIMITIVE(_nS16);
  TORVANE_PRIMITIVE(_nU16);
  TORVANE_PRIMITIVE(_nU32);
  TORVANE_PRIMITIVE(_nLong);
  TORVANE_PRIMITIVE(_nULong);
  TORVANE_PRIMITIVE(_fWeight);
  TORVANE_PRIMITIVE(_bFlag);
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE(_blob);
  TORVANE_PRIMITIVE_ARRAY(_values);
  TORVANE_PRIMITIVE_ARRAY(_samples);
  TORVANE_PRIMITIVE_ARRAY(_labels);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pBuddy);
  TORVANE_LINK_ARRAY(_links);
  TORVANE_WEAK_LINK_ARRAY(_watched);
}
TORVANE_REGISTER_CLASS(Node)

TORVANE_IMPLEMENT_CLASS(Hub, Node, "demo::Hub", LibDemo)
TORVANE_FIELDS(Hub) { TORVANE_PRIMITIVE_ARRAY(_table); }
TORVANE_REGISTER_CLASS(Hub)

}  // namespace demo

namespace {

using demo::Hub;
using demo::Node;

const int kNodes = 4000;

template <class Field>
const Field* field(const char* name) {
  const torvane::FieldObject* f = Node::getClassObject()->getFieldByName(name);
  return static_cast<const Field*>(f);
}

// Every tenth node is a hub; node i's counted links go to shared targets, its weak ones across.
Node* buildGraph() {
  std::vector<Node*> nodes(kNodes);
  for (int i = 0; i < kNodes; ++i) nodes[i] = i % 10 == 0 ? Hub::_create() : Node::_create();
  const auto* pNext = field<torvane::ObjectFieldAbstract>("_pNext");
  const auto* pBuddy = field<torvane::ObjectFieldAbstract>("_pBuddy");
  const auto* pLinks = field<torvane::ObjectArrayFieldAbstract>("_links");
  const auto* pWatched = field<torvane::ObjectArrayFieldAbstract>("_watched");
  for (int i = 0; i < kNodes; ++i) {
    Node* p = nodes[i];
    p->_nId = i;
    p->_nS8 = static_cast<signed char>(i % 256 - 128);
    p->_nU8 = static_cast<unsigned char>(i * 7);
    p->_nS16 = static_cast<short>(i * 13 - 20000);
    p->_nU16 = static_cast<unsigned short>(i * 17);
    p->_nU32 = 0x80000000u + static_cast<unsigned int>(i);
    p->_nLong = -100000L * (i % 100);
    p->_nULong = 4000000000UL - static_cast<unsigned long>(i);
    p->_fWeight = static_cast<float>(i) / 8.0f;
    p->_bFlag = i % 3 == 0;
    char text[32];
    std::snprintf(text, sizeof(text), "node-%05d", i);
    p->_name.set(text);
    unsigned char bytes[5] = {static_cast<unsigned char>(i), 0, 0xFF, static_cast<unsigned char>(i >> 8), 42};
    if (i % 4 != 0) p->_blob.set(bytes, 1 + i % 5);
    for (int k = 0; k < i % 6; ++k) p->_values.append(i * k - 7);
    for (int k = 0; k < i % 3; ++k) p->_samples.append(static_cast<float>(k) * 0.25f);
    if (i % 5 == 0) p->_labels.append(torvane::String(i % 2 == 0 ? "even" : "odd"));
    pNext->setObject(p, nodes[(i + 1) % kNodes]);
    pBuddy->setObject(p, nodes[(i * 31 + 5) % kNodes]);
    const int nLinks = i % 4;
    pLinks->setArraySize(p, nLinks);
    for (int k = 0; k < nLinks; ++k) pLinks->setObjectByIndex(p, k, nodes[(i * 7 + k * 101) % (kNodes / 2)]);
    if (i % 7 == 0) {
      pWatched->setArraySize(p, 2);
      pWatched->setObjectByIndex(p, 0, nodes[(i + kNodes / 2) % kNodes]);
      pWatched->setObjectByIndex(p, 1, nullptr);
    }
    if (Hub* hub = Hub::dynamicCast(p)) {
      for (int k = 0; k < 8; ++k) hub->_table.append(static_cast<unsigned short>((i + k) % kNodes));
    }
  }
  for (int i = 1; i < kNodes; ++i) nodes[i]->unlink();  // the links hold them now
  return nodes[0];
}

// The nodes reachable from `root` along every link, in a fixed order (iterative walk).
std::vector<Node*> collect(Node* pRoot) {
  std::vector<Node*> order;
  std::unordered_map<const Node*, bool> seen;
  std::vector<Node*> stack{pRoot};
  while (!stack.empty()) {
    Node* p = stack.back();
    stack.pop_back();
    if (p == nullptr || seen[p]) continue;
    seen[p] = true;
    order.push_back(p);
    stack.push_back(p->_pNext);
    stack.push_back(p->_pBuddy);
    for (unsigned int k = 0; k < p->_links.getSize(); ++k) stack.push_back(p->_links[k]);
    for (unsigned int k = 0; k < p->_watched.getSize(); ++k) stack.push_back(p->_watched[k]);
  }
  return order;
}

// Walks both graphs in step; every value equal and every link leading to the corresponding node.
bool sameGraph(Node* a, Node* b, std::string& why) {
  std::unordered_map<const Node*, const Node*> match;
  std::vector<std::pair<const Node*, const Node*>> stack{{a, b}};
  auto pair = [&](const Node* x, const Node* y, const char* what) {
    if ((x == nullptr) != (y == nullptr)) {
      why = std::string("a link differs: ") + what;
      return false;
    }
    if (x == nullptr) return true;
    auto it = match.find(x);
    if (it != match.end()) {
      if (it->second != y) why = std::string("a link leads elsewhere: ") + what;
      return it->second == y;
    }
    match[x] = y;
    stack.push_back({x, y});
    return true;
  };
  match[a] = b;
  while (!stack.empty()) {
    const Node* x = stack.back().first;
    const Node* y = stack.back().second;
    stack.pop_back();
    const Hub* hx = Hub::dynamicCast(x);
    const Hub* hy = Hub::dynamicCast(y);
    bool same = std::strcmp(x->getClassName(), y->getClassName()) == 0 && x->_nId == y->_nId &&
                x->_nS8 == y->_nS8 && x->_nU8 == y->_nU8 && x->_nS16 == y->_nS16 && x->_nU16 == y->_nU16 &&
                x->_nU32 == y->_nU32 && x->_nLong == y->_nLong && x->_nULong == y->_nULong &&
                x->_fWeight == y->_fWeight && x->_bFlag == y->_bFlag && x->_name == y->_name &&
                x->_blob == y->_blob && x->_values.getSize() == y->_values.getSize() &&
                x->_samples.getSize() == y->_samples.getSize() && x->_labels.getSize() == y->_labels.getSize() &&
                x->_links.getSize() == y->_links.getSize() && x->_watched.getSize() == y->_watched.getSize() &&
                (hx == nullptr) == (hy == nullptr);
    for (unsigned int k = 0; same && k < x->_values.getSize(); ++k) same = x->_values[k] == y->_values[k];
    for (unsigned int k = 0; same && k < x->_samples.getSize(); ++k) same = x->_samples[k] == y->_samples[k];
    for (unsigned int k = 0; same && k < x->_labels.getSize(); ++k) same = x->_labels[k] == y->_labels[k];
    if (same && hx != nullptr) {
      same = hx->_table.getSize() == hy->_table.getSize();
      for (unsigned int k = 0; same && k < hx->_table.getSize(); ++k) same = hx->_table[k] == hy->_table[k];
    }
    if (!same) {
      why = "the values of node " + std::to_string(x->_nId) + " differ";
      return false;
    }
    if (!pair(x->_pNext, y->_pNext, "_pNext") || !pair(x->_pBuddy, y->_pBuddy, "_pBuddy")) return false;
    for (unsigned int k = 0; k < x->_links.getSize(); ++k)
      if (!pair(x->_links[k], y->_links[k], "_links")) return false;
    for (unsigned int k = 0; k < x->_watched.getSize(); ++k)
      if (!pair(x->_watched[k], y->_watched[k], "_watched")) return false;
  }
  return true;
}

// Breaks the cycle of counted links so that the nodes can go: holds each node, clears every link
// field, then lets go.
void releaseGraph(Node* pRoot) {
  const auto* pNext = field<torvane::ObjectFieldAbstract>("_pNext");
  const auto* pBuddy = field<torvane::ObjectFieldAbstract>("_pBuddy");
  const auto* pLinks = field<torvane::ObjectArrayFieldAbstract>("_links");
  const auto* pWatched = field<torvane::ObjectArrayFieldAbstract>("_watched");
  std::vector<Node*> nodes = collect(pRoot);
  for (Node* p : nodes) p->link();
  for (Node* p : nodes) {
    pNext->setObject(p, nullptr);
    pBuddy->setObject(p, nullptr);
    pLinks->setArraySize(p, 0);
    pWatched->setArraySize(p, 0);
  }
  for (Node* p : nodes) p->unlink();
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

long fileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string directory = argc > 1 ? argv[1] : ".";
  torvane::System::initializeSystem();
  kesh::Platform::setDebugLevel(0);
  const unsigned int blocksAtStart = kesh::Platform::getAllocCount();

  std::printf("torvane started: %d classes, %d libraries, %d serialization handlers, %d plug-in(s)",
              torvane::Object::getObjectSystem()->getNumClass(), torvane::Object::getObjectSystem()->getNumLibrary(),
              torvane::Serializer::getNumHandler(), torvane::System::getNumPlugin());
  for (int i = 0; i < torvane::System::getNumPlugin(); ++i) std::printf(" [%s]", torvane::System::getPluginName(i));
  const bool partsLoaded = torvane::Object::getObjectSystem()->getClassByName("parts::Assembly") != nullptr;
  std::printf("%s\n", partsLoaded ? ", plug-in class parts::Assembly registered" : "");

  Node* pGraph = buildGraph();
  std::printf("graph: %zu objects of demo::Node and demo::Hub\n\n", collect(pGraph).size());
  std::printf("%-8s %-12s %10s %10s %10s  %s\n", "format", "handler", "bytes", "save ms", "load ms", "check");

  bool allGood = true;
  for (int i = 0; i < torvane::Serializer::getNumHandler(); ++i) {
    if (torvane::Serializer::getHandler(i) == nullptr) continue;
    const std::string extension = torvane::Serializer::getHandlerExtension(i);
    const std::string path = directory + "/serializer-demo." + extension;
    const char* kind = extension == "tvx" ? "XML" : extension == "tvz" ? "binary LZW" : extension == "tvb" ? "binary BE"
                                                                                                          : "binary LE";

    auto start = std::chrono::steady_clock::now();
    bool saved = false;
    {
      torvane::Serializer saver;
      saved = saver.serialize(pGraph, path.c_str());
    }
    const double saveMs = millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    std::string why = saved ? "" : "the save failed";
    bool same = false;
    double loadMs = 0;
    if (saved) {
      torvane::Serializer loader;
      Node* pLoaded = Node::dynamicCast(loader.deserialize(path.c_str()));
      loadMs = millisecondsSince(start);
      if (pLoaded == nullptr) {
        why = "the load failed";
      } else {
        same = sameGraph(pGraph, pLoaded, why);
        releaseGraph(pLoaded);
        pLoaded->unlink();
      }
    }
    allGood = allGood && same;
    std::printf(".%-7s %-12s %10ld %10.1f %10.1f  %s\n", extension.c_str(), kind, fileSize(path), saveMs, loadMs,
                same ? "equal" : why.c_str());
    if (saved) std::remove(path.c_str());  // a failed save left whatever was there
  }

  releaseGraph(pGraph);
  pGraph->unlink();
  const unsigned int blocksAtEnd = kesh::Platform::getAllocCount();
  std::printf("\ntracked blocks after start-up %u, after releasing the graphs %u\n", blocksAtStart, blocksAtEnd);
  std::printf("shut-down (the platform lists every tracked block still alive, on standard error):\n");
  std::fflush(stdout);
  kesh::Platform::setDebugLevel(1);  // the platform's leak report is printed at level 1
  torvane::System::terminateSystem();
  const unsigned int blocksLeft = kesh::Platform::getAllocCount();
  std::printf("leak report: %u tracked block(s) left\n", blocksLeft);
  const bool clean = blocksAtEnd == blocksAtStart && blocksLeft == 0;
  std::printf("%s\n", allGood && clean ? "every format reloaded the graph unchanged; no leak"
                                       : "FAILED: see above");
  return allGood && clean ? 0 : 1;
}
