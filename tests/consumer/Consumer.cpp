// Consumer.cpp - a small program built against an installed kit.
//
// It includes only the two umbrella headers, writes a reflective class with the class-author
// macros, builds and releases a small graph and, in the tracking configurations, checks with the
// tracker that nothing is left. It prints the configuration its headers were compiled for and
// the one of the library it runs with; the two must agree.
#include <keshbase/keshbase.h>
#include <torvane/torvane.h>

#include <cstdio>
#include <cstring>

namespace consumer {

class LibConsumer : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibConsumer)
 public:
  const char* getLibraryName() const override { return "consumer"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};

class Node : public torvane::Object {
  TORVANE_CLASS(Node)
 public:
  Node* _pNext = nullptr;
};

TORVANE_IMPLEMENT_LIBRARY(LibConsumer)
TORVANE_REGISTER_LIBRARY(LibConsumer)

TORVANE_IMPLEMENT_CLASS(Node, torvane::Object, "consumer::Node", LibConsumer)
TORVANE_FIELDS(Node) { TORVANE_LINK(_pNext); }
TORVANE_REGISTER_CLASS(Node)

}  // namespace consumer

int main() {
#if KESH_DEBUG
  const char* compiledFor = "Debug";
#elif KESH_TRACKING
  const char* compiledFor = "Tracking";
#else
  const char* compiledFor = "Release";
#endif
  kesh::PlatformConfig config;
  kesh::Platform::initialize(&config);
  const unsigned int blocksBefore = kesh::Platform::getAllocCount();

  torvane::Object::initializeObjectSystem();
  torvane::SelfRegister::registerAll();

  // A chain of three nodes held by its head.
  consumer::Node* head = consumer::Node::_create();
  consumer::Node* node = head;
  for (int i = 0; i < 2; ++i) {
    node->_pNext = consumer::Node::_create();
    node = node->_pNext;
  }
  int length = 0;
  for (const consumer::Node* n = head; n != nullptr; n = n->_pNext) ++length;
  const bool named = std::strcmp(head->getClassName(), "consumer::Node") == 0;
  head->unlink();  // releases the whole chain
  torvane::Object::terminateObjectSystem();

  const unsigned int blocksAfter = kesh::Platform::getAllocCount();
  std::printf("consumer: compiled for %s, library %s, chain of %d %s, tracked blocks %u -> %u\n",
              compiledFor, KESH_CONFIGURATION_SYMBOL, length, named ? "consumer::Node" : "unnamed nodes",
              blocksBefore, blocksAfter);
  const bool ok = length == 3 && named && blocksAfter == blocksBefore &&
                  std::strcmp(compiledFor, KESH_CONFIGURATION_SYMBOL) == 0;
  return ok ? 0 : 1;
}
