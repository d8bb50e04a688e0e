// ObjectDatabaseTest.cpp - numbering of collected graphs, the class, export and import tables,
// binding against reference databases, meta texts, and graphs of the largest legal size.
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <vector>

using namespace torvane;

namespace dbtest {

class LibDbTest : public LibraryBase {
  TORVANE_LIBRARY(LibDbTest)
 public:
  const char* getLibraryName() const override { return "dbtest"; }
  int getVersion() const override { return 3; }
  bool testVersion(int version) const override { return version >= 1 && version <= 3; }
};
TORVANE_IMPLEMENT_LIBRARY(LibDbTest)

class Node : public Object {
  TORVANE_CLASS(Node)
 public:
  int _nValue = 0;
  Node* _pNext = nullptr;
  Node* _pOwner = nullptr;
  Extensible<Node*, 4> _children;
};
TORVANE_IMPLEMENT_CLASS(Node, Object, "dbtest::Node", LibDbTest)
TORVANE_FIELDS(Node) {
  TORVANE_PRIMITIVE(_nValue);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pOwner);
  TORVANE_LINK_ARRAY(_children);
}

class SubNode : public Node {
  TORVANE_CLASS(SubNode)
 public:
  Node* _pExtra = nullptr;
};
TORVANE_IMPLEMENT_CLASS(SubNode, Node, "dbtest::SubNode", LibDbTest)
TORVANE_FIELDS(SubNode) { TORVANE_LINK(_pExtra); }

class Other : public Object {
  TORVANE_CLASS(Other)
};
TORVANE_IMPLEMENT_CLASS(Other, Object, "dbtest::Other", LibDbTest)
TORVANE_NO_FIELDS(Other)

}  // namespace dbtest

namespace {

using dbtest::LibDbTest;
using dbtest::Node;
using dbtest::Other;
using dbtest::SubNode;

// Sets `slot` (a counted member) to `target`, taking the link the member holds.
void linkTo(Node*& slot, Node* target) {
  target->link();
  slot = target;
}

class ObjectDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _nBlocks = kesh::Platform::getAllocCount();
    Object::initializeObjectSystem();
    SelfRegister::registerAll();
    SubNode::registerClass();
    Other::registerClass();
  }
  void TearDown() override {
    Object::terminateObjectSystem();
    EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked";
  }
  // A node that the test holds with one link.
  Node* node(int value) {
    Node* pNode = Node::_create();
    pNode->_nValue = value;
    _held.push_back(pNode);
    return pNode;
  }
  void releaseHeld() {
    for (Object* p : _held) p->unlink();
    _held.clear();
  }
  std::vector<Object*> _held;
  unsigned int _nBlocks = 0;
};

// Pre-order numbering: the own class's fields before the super class's, fields in declaration
// order, array elements in index order, every object once; weak links are followed too.
TEST_F(ObjectDatabaseTest, CollectsDepthFirstPreOrder) {
  SubNode* pRoot = SubNode::_create();
  _held.push_back(pRoot);
  Node* a = node(1);
  Node* b = node(2);
  Node* c = node(3);
  Node* d = node(4);
  Node* e = node(5);
  linkTo(pRoot->_pNext, a);   // Node field, visited after SubNode's own _pExtra
  linkTo(pRoot->_pExtra, b);  // SubNode's own field: first
  linkTo(b->_pNext, c);
  pRoot->_children.append(d);
  d->link();
  pRoot->_children.append(pRoot);  // a cycle back to the root
  pRoot->link();
  a->_pOwner = e;  // weak
  ObjectDatabase db;
  db.addObjectRecursive(pRoot);
  const Object* expected[] = {pRoot, b, c, a, e, d};
  ASSERT_EQ(6, db.getNumObjects());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], db.getObject(i)) << i;
  EXPECT_EQ(3, db.getObjectId(a));
  EXPECT_EQ(-1, db.getObjectId(nullptr));
  // The root's links as collected, in writing order: _pExtra, _pNext, _pOwner (null), the two
  // children.
  unsigned int count = 0;
  const ObjectDatabase::LinkRecord* pRecords = db.getRecordedLinks(0, count);
  ASSERT_EQ(5u, count);
  const int ids[] = {1, 3, -1, 5, 0};
  const Object* targets[] = {b, a, nullptr, d, pRoot};
  for (unsigned int i = 0; i < count; ++i) {
    EXPECT_EQ(ids[i], pRecords[i].id) << i;
    EXPECT_EQ(targets[i], pRecords[i].pTarget) << i;
  }
  EXPECT_EQ(3, a->getLinkCount()) << "held by the test, the root and the database";
  db.addObjectRecursive(pRoot);  // present: nothing happens
  EXPECT_EQ(6, db.getNumObjects());
  // Classes: super classes first, each with its library.
  ASSERT_EQ(3, db.getNumClasses());
  EXPECT_EQ(Object::getClassObject(), db.getClassObject(0));
  EXPECT_EQ(Node::getClassObject(), db.getClassObject(1));
  EXPECT_EQ(SubNode::getClassObject(), db.getClassObject(2));
  ASSERT_EQ(2, db.getNumLibraries());
  EXPECT_EQ(LibDbTest::getLibrary(), db.getLibrary(1));
  EXPECT_EQ(3, db.getLocalLibraryVersion(LibDbTest::getLibrary()));
  db.setLocalLibraryVersion(LibDbTest::getLibrary(), 2);
  EXPECT_EQ(2, db.getLocalLibraryVersion(LibDbTest::getLibrary()));
  EXPECT_EQ(pRoot, db.getRootObject());
  pRoot->_children.setSize(1);  // breaks the counted cycle:
  pRoot->unlink();              // the link the removed element held
  db.clear();
  EXPECT_EQ(0, db.getNumObjects());
  EXPECT_EQ(0, db.getNumClasses());
  EXPECT_EQ(2, a->getLinkCount()) << "held by the test and the root";
  releaseHeld();
}

TEST_F(ObjectDatabaseTest, AddObjectOneRefusals) {
  Node* a = node(1);
  Node* b = node(2);
  ObjectDatabase db;
  EXPECT_FALSE(db.addObjectOne(nullptr));
  EXPECT_TRUE(db.addObjectOne(a));
  EXPECT_FALSE(db.addObjectOne(a));
  EXPECT_TRUE(db.setImportSymbol(b, "hero", nullptr));
  EXPECT_FALSE(db.addObjectOne(b)) << "an import is no object of the database";
  EXPECT_FALSE(db.setImportSymbol(a, "own", nullptr)) << "an object of the database is no import";
  EXPECT_EQ(2, a->getLinkCount());
  EXPECT_EQ(2, b->getLinkCount());
  db.clear();
  EXPECT_EQ(1, a->getLinkCount());
  EXPECT_EQ(1, b->getLinkCount());
  releaseHeld();
}

// Several databases holding the same objects at once, each with its own numbering, filled,
// cleared and refilled in interleaved order: every database finds every one of its objects under
// its own id and no other object, whichever database added an object first.
TEST_F(ObjectDatabaseTest, OverlappingDatabasesKeepTheirOwnIds) {
  std::vector<Node*> nodes;
  for (int i = 0; i < 300; ++i) nodes.push_back(node(i));
  Node* stranger = node(-1);
  ObjectDatabase a, b, c;
  // a: every node in order; b: the odd ones backwards, then the rest backwards; c: every third.
  for (Node* p : nodes) ASSERT_TRUE(a.addObjectOne(p));
  for (int i = 299; i >= 0; i -= 2) ASSERT_TRUE(b.addObjectOne(nodes[i]));
  for (int i = 298; i >= 0; i -= 2) ASSERT_TRUE(b.addObjectOne(nodes[i]));
  for (int i = 0; i < 300; i += 3) ASSERT_TRUE(c.addObjectOne(nodes[i]));
  auto check = [&](const ObjectDatabase& db, const char* name) {
    for (int id = 0; id < db.getNumObjects(); ++id) {
      ASSERT_EQ(id, db.getObjectId(db.getObject(id))) << name << " id " << id;
    }
    EXPECT_EQ(-1, db.getObjectId(stranger)) << name;
    EXPECT_FALSE(const_cast<ObjectDatabase&>(db).addObjectOne(db.getObject(0))) << name;
  };
  check(a, "a");
  check(b, "b");
  check(c, "c");
  EXPECT_EQ(-1, c.getObjectId(nodes[1]));
  // The first database lets go; the others still find theirs, and a new one numbers afresh.
  a.clear();
  check(b, "b after a");
  check(c, "c after a");
  ObjectDatabase d;
  for (int i = 299; i >= 0; --i) ASSERT_TRUE(d.addObjectOne(nodes[i]));
  check(d, "d");
  check(b, "b after d");
  EXPECT_EQ(299, d.getObjectId(nodes[0]));
  for (Node* p : nodes) ASSERT_TRUE(a.addObjectOne(p));
  check(a, "a again");
  b.clear();
  c.clear();
  d.clear();
  a.clear();
  for (Node* p : nodes) EXPECT_EQ(1, p->getLinkCount());
  releaseHeld();
}

TEST_F(ObjectDatabaseTest, ExportAndImportSymbols) {
  Node* a = node(1);
  Node* b = node(2);
  Node* outside = node(3);
  ObjectDatabase db;
  db.addObjectOne(a);
  db.addObjectOne(b);
  EXPECT_TRUE(db.setExportSymbol(a, nullptr));
  EXPECT_EQ(0, db.getNumExportSymbols());
  EXPECT_FALSE(db.setExportSymbol(outside, "x"));
  EXPECT_TRUE(db.setExportSymbol(a, "first"));
  EXPECT_TRUE(db.setExportSymbol(b, "first")) << "the symbol moves";
  EXPECT_EQ(1, db.getNumExportSymbols());
  EXPECT_EQ(b, db.getExportObject("first"));
  EXPECT_STREQ("first", db.getExportSymbol(0));
  EXPECT_EQ(nullptr, db.getExportObject("none"));
  EXPECT_EQ(nullptr, db.getExportObject(nullptr));

  EXPECT_TRUE(db.setImportSymbol(outside, "hero", nullptr));
  EXPECT_STREQ("*/hero", db.getImportSymbol(0));
  EXPECT_TRUE(db.setImportSymbol(outside, "hero", "level1"));
  EXPECT_STREQ("level1/hero", db.getImportSymbol(0));
  EXPECT_EQ(1, db.getNumImportSymbols());
  EXPECT_EQ(2, outside->getLinkCount()) << "one link however often it is imported";
  EXPECT_EQ(0, db.getImportObjectId(outside));
  EXPECT_EQ(-1, db.getImportObjectId(a));
  db.clear();
  releaseHeld();
}

TEST_F(ObjectDatabaseTest, DependStringAndSymbolParts) {
  const char* symbols[][2] = {{"x", "a"}, {"y", "b"}, {"z", "a"}, {"w", nullptr}};
  ObjectDatabase db;
  EXPECT_STREQ("", db.generateDependMetaString().get());
  for (auto& s : symbols) db.setImportSymbol(node(0), s[0], s[1]);
  EXPECT_STREQ("a;b;*", db.generateDependMetaString().get());
  String database, symbol;
  ObjectDatabase::splitSymbol("level/x/y", database, symbol);
  EXPECT_STREQ("level", database.get());
  EXPECT_STREQ("x/y", symbol.get());
  ObjectDatabase::splitSymbol("plain", database, symbol);
  EXPECT_STREQ("*", database.get());
  EXPECT_STREQ("plain", symbol.get());
  db.clear();
  releaseHeld();
}

// Links to other databases: unbound without references, bound (with type check) against the
// exports of matching reference databases; the root appears only once all are bound.
TEST_F(ObjectDatabaseTest, ResolveAgainstReferenceDatabases) {
  Node* holder = node(1);
  holder->_children.setSize(2);
  holder->_children[0] = nullptr;
  holder->_children[1] = nullptr;
  ObjectDatabase db;
  db.addObjectOne(holder);
  const ObjectFieldAbstract* pNext =
      static_cast<const ObjectFieldAbstract*>(Node::getFieldByName("_pNext"));
  const ObjectArrayFieldAbstract* pChildren =
      static_cast<const ObjectArrayFieldAbstract*>(Node::getFieldByName("_children"));
  db.appendUnsolvedSymbol("lib/hero", holder, pNext);
  db.appendUnsolvedSymbol("*/villain", holder, pChildren, 1);
  db.appendUnsolvedSymbol("lib/wrong", holder, pChildren, 0);
  EXPECT_FALSE(db.isComplete());
  EXPECT_EQ(nullptr, db.getRootObject()) << "no root while links are unbound";
  EXPECT_EQ(3, db.getNumUnsolvedSymbols());
  EXPECT_STREQ("*/villain", db.getUnsolvedSymbol(1).symbol.get());
  EXPECT_EQ(Node::getClassObject(), db.getUnsolvedSymbol(1).pClass);
  EXPECT_FALSE(db.resolve(nullptr, 0));
  EXPECT_FALSE(db.isComplete());

  Node* hero = node(10);
  Node* villain = node(11);
  Other* wrong = Other::_create();
  _held.push_back(wrong);
  ObjectDatabase lib;
  lib.setDatabaseName("lib");
  lib.addObjectOne(hero);
  lib.addObjectOne(wrong);
  lib.setExportSymbol(hero, "hero");
  lib.setExportSymbol(wrong, "wrong");
  ObjectDatabase elsewhere;
  elsewhere.setDatabaseName("elsewhere");
  elsewhere.addObjectOne(villain);
  elsewhere.setExportSymbol(villain, "villain");
  elsewhere.setExportSymbol(villain, "hero");  // not consulted for "lib/hero"
  const ObjectDatabase* refs[] = {nullptr, &elsewhere, &lib};
  EXPECT_TRUE(db.resolve(refs, 3));
  EXPECT_TRUE(db.isComplete());
  EXPECT_EQ(hero, holder->_pNext);
  EXPECT_EQ(villain, holder->_children[1]);
  EXPECT_EQ(nullptr, holder->_children[0]) << "a target of the wrong class is not stored";
  EXPECT_EQ(holder, db.getRootObject());
  EXPECT_EQ(3, db.getNumImportSymbols());
  EXPECT_STREQ("lib/hero", db.getImportSymbol(0));
  EXPECT_STREQ("*/villain", db.getImportSymbol(1));
  EXPECT_EQ(3, db.getNumUnsolvedSymbols()) << "entries are never removed";
  EXPECT_TRUE(db.resolve(refs, 3)) << "bound entries stay bound";
  db.clear();
  lib.clear();
  elsewhere.clear();
  releaseHeld();
}

TEST_F(ObjectDatabaseTest, MetaInformation) {
  ObjectDatabase db;
  db.setMetaInfo(ObjectDatabase::kMETA_AUTHOR, "me");
  db.setMetaInfo("date", "today");
  db.setMetaInfo("Date", "never");  // names are case-sensitive
  db.setMetaInfo("unknown", "x");
  EXPECT_STREQ("me", db.getMetaInfo(ObjectDatabase::kMETA_AUTHOR));
  EXPECT_STREQ("today", db.getMetaInfo(ObjectDatabase::kMETA_DATE));
  EXPECT_STREQ("", db.getMetaInfo(ObjectDatabase::kMETA_TOOL));
  EXPECT_STREQ("rootclass", ObjectDatabase::getMetaInfoName(ObjectDatabase::kMETA_ROOTCLASS));
  EXPECT_STREQ("copyright", ObjectDatabase::getMetaInfoName(ObjectDatabase::kMETA_COPYRIGHT));
}

// A stream addresses kMaxObjects (22,767) objects: local ids 0 to 22,766, global ids up to
// 32,767.
TEST_F(ObjectDatabaseTest, SerializableSizeAndOverflow) {
  ASSERT_EQ(22767, ObjectStreamFormat::kMaxObjects);
  ObjectDatabase db;
  for (int i = 0; i < ObjectStreamFormat::kMaxObjects; ++i) {
    Object* p = Object::_create();
    db.addObjectOne(p);
    p->unlink();
  }
  EXPECT_TRUE(db.canSerialize());
  Object* p = Object::_create();
  db.addObjectOne(p);
  p->unlink();
  EXPECT_FALSE(db.canSerialize());
}

// The largest legal graph, a single chain of kMaxObjects objects held by counted links, in both
// directions against the numbering: collecting and releasing walk it without recursion (the
// test would overflow the stack otherwise, most of all under the sanitizers).
TEST_F(ObjectDatabaseTest, LongestChainIsCollectedAndReleasedWithoutRecursion) {
  const int n = ObjectStreamFormat::kMaxObjects;
  for (int reversed = 0; reversed < 2; ++reversed) {
    std::vector<Node*> nodes(n);
    for (int i = 0; i < n; ++i) {
      nodes[i] = Node::_create();
      nodes[i]->_nValue = i;
    }
    ObjectDatabase* pDb = KESH_NEW("(test database)") ObjectDatabase;
    if (!reversed) {
      // 0 -> 1 -> ... ; collected from the head.
      for (int i = 0; i + 1 < n; ++i) linkTo(nodes[i]->_pNext, nodes[i + 1]);
      pDb->addObjectRecursive(nodes[0]);
      ASSERT_EQ(n, pDb->getNumObjects());
      for (int i = 0; i < n; i += 997) EXPECT_EQ(nodes[i], pDb->getObject(i));
    } else {
      // ... -> 1 -> 0 ; numbered against the direction of the links.
      for (int i = 1; i < n; ++i) linkTo(nodes[i]->_pNext, nodes[i - 1]);
      for (int i = 0; i < n; ++i) pDb->addObjectOne(nodes[i]);
    }
    for (Node* p : nodes) p->unlink();  // the database and the chain hold them now
    delete pDb;                         // releases all without a chain of destructions
  }
}

}  // namespace
