// TreeTest.cpp - red-black insertion, lookup, stable indices and emptying of _Tree.
#include <torvane/Tree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <vector>

using torvane::_Tree;
using torvane::_TreeCompare;
using torvane::String;

namespace {

// Fails a test that leaves tracked blocks behind (the count is 0 in builds without tracker).
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { _nBlocks = kesh::Platform::getAllocCount(); }
  void TearDown() override { EXPECT_EQ(_nBlocks, kesh::Platform::getAllocCount()) << "tracked blocks leaked"; }
  unsigned int _nBlocks = 0;
};

// A map that also reads its nodes: it checks the red-black rules and the full key order, which
// the map's own consistency checks leave out, and it can damage links to show that those checks
// see it.
template <class Map>
class Probe : public Map {
 public:
  typedef typename Map::Node Node;

  // True when the root is black, no red node has a red child, every path down passes the same
  // number of black nodes and an in-order walk meets every node once in strictly rising order.
  bool isRedBlackTree() const {
    if (this->_root < 0) return this->_nNodes == 0;
    if (node(this->_root)._color != 0) return false;
    std::vector<int> order;
    if (blackHeight(this->_root, order) < 0) return false;
    if (order.size() != this->getSize()) return false;
    for (size_t i = 1; i < order.size(); ++i) {
      if (!(node(order[i - 1])._key < node(order[i])._key)) return false;
    }
    return true;
  }

  int height(int index) const {
    return index < 0 ? 0 : 1 + std::max(height(node(index)._left), height(node(index)._right));
  }
  int height() const { return height(this->_root); }
  unsigned int reserve() const { return this->_nodeList.getReserve(); }
  int root() const { return this->_root; }
  Node& node(int index) { return this->_nodeList[index]; }
  const Node& node(int index) const { return this->_nodeList[index]; }
  void setCount(int count) { this->_nNodes = count; }

 private:
  // Black nodes on every path below and including `index`, -1 on a violation.
  int blackHeight(int index, std::vector<int>& order) const {
    if (index < 0) return 1;
    const Node& n = node(index);
    if (order.size() > this->getSize()) return -1;  // a cycle
    const bool red = n._color == 1;
    for (int child : {n._left, n._right}) {
      if (red && child >= 0 && node(child)._color == 1) return -1;
    }
    const int left = blackHeight(n._left, order);
    order.push_back(index);
    const int right = blackHeight(n._right, order);
    if (left < 0 || right < 0 || left != right) return -1;
    return left + (red ? 0 : 1);
  }
};

typedef Probe<_Tree<int, int>> IntProbe;

std::vector<int> keySequence(const char* order, int count) {
  std::vector<int> keys;
  for (int i = 1; i <= count; ++i) keys.push_back(i);
  if (order[0] == 'd') std::reverse(keys.begin(), keys.end());
  if (order[0] == 'r') std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

// After every insertion the red-black rules hold and the map's own checks are silent; node i
// keeps the (i+1)-th inserted key and find is logarithmic.
TEST_F(TreeTest, InsertionKeepsRedBlackRules) {
  for (const char* order : {"ascending", "descending", "random"}) {
    SCOPED_TRACE(order);
    const std::vector<int> keys = keySequence(order, 1000);
    IntProbe tree;
    for (int key : keys) {
      tree.insert(key, key * 10);
      ASSERT_TRUE(tree.isRedBlackTree());
      ASSERT_TRUE(tree._checkArray());
      ASSERT_TRUE(tree._checkTree(tree.root()));
    }
    ASSERT_EQ(1000u, tree.getSize());
    EXPECT_LE(tree.height(), 19) << "a red-black tree of 1000 nodes is at most 2 log2(1001) high";
    for (int i = 0; i < 1000; ++i) {
      EXPECT_EQ(keys[i], tree.getKey(i));
      EXPECT_EQ(keys[i] * 10, tree.getValue(i));
      EXPECT_EQ(i, tree.find(keys[i]));
    }
    EXPECT_EQ(-1, tree.find(0));
    EXPECT_EQ(-1, tree.find(1001));
  }
}

TEST_F(TreeTest, EmptyMap) {
  IntProbe tree;
  EXPECT_EQ(-1, tree.find(1));
  EXPECT_EQ(0u, tree.getSize());
  EXPECT_TRUE(tree._checkArray());
  EXPECT_TRUE(tree._checkTree(tree.root()));
  EXPECT_TRUE(tree.isRedBlackTree());
}

// A second insertion of a key changes nothing, and the value it brought is released.
TEST_F(TreeTest, DuplicateInsertionIsIgnored) {
  _Tree<int, String> tree;
  tree.insert(7, String("first"));
  tree.insert(3, String("other"));
  tree.insert(7, String("second"));
  EXPECT_EQ(2u, tree.getSize());
  EXPECT_EQ(0, tree.find(7));
  EXPECT_STREQ("first", tree.getValue(0).get());
}

TEST_F(TreeTest, StringKeysInByteOrder) {
  typedef Probe<_Tree<String, int, String, _TreeCompare<String const>>> StringMap;
  StringMap tree;
  const char* const keys[] = {"abc", "a", "B", "ab", "", "abd", "Z"};
  for (int i = 0; i < 7; ++i) tree.insert(String(keys[i]), i);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(i, tree.find(String(keys[i]))) << "another String object with the same text";
    EXPECT_EQ(i, tree.find(tree.getKey(i))) << "the stored key itself";
  }
  EXPECT_EQ(-1, tree.find(String("abcd")));
  EXPECT_TRUE(tree._checkTree(tree.root()));
  // In order: "", "B", "Z", "a", "ab", "abc", "abd".
  int index = tree.root();
  while (tree.node(index)._left >= 0) index = tree.node(index)._left;
  EXPECT_STREQ("", tree.getKey(index).get());
  EXPECT_STREQ("B", tree.getKey(tree.node(index)._parent).get());
}

TEST_F(TreeTest, PointerKeysFoundThroughConstPointers) {
  struct Item {
    int id;
  } items[50];
  _Tree<Item*, int, const Item*> tree;
  for (int i = 49; i >= 0; --i) tree.insert(&items[i], i);
  for (int i = 0; i < 50; ++i) {
    const Item* lookup = &items[i];
    const int index = tree.find(lookup);
    ASSERT_GE(index, 0);
    EXPECT_EQ(i, tree.getValue(index));
  }
  const Item outside = {0};
  EXPECT_EQ(-1, tree.find(&outside));
}

// Assigning an empty map empties a map, destroys its keys and values, keeps the node block and
// starts the indices again at 0.
TEST_F(TreeTest, AssigningAnEmptyMapEmpties) {
  typedef Probe<_Tree<String, String, String, _TreeCompare<String const>>> StringMap;
  const unsigned int blocks = kesh::Platform::getAllocCount();
  StringMap tree;
  String text;
  for (int i = 0; i < 100; ++i) {
    text.format("key %d", i);
    tree.insert(text, String("value"));
  }
  text.truncate();
  tree = StringMap();
  EXPECT_EQ(0u, tree.getSize());
  EXPECT_EQ(-1, tree.find(String("key 5")));
  EXPECT_EQ(128u, tree.reserve());
#if KESH_TRACKING
  EXPECT_EQ(blocks + 2, kesh::Platform::getAllocCount()) << "only the node block and text's storage remain";
#else
  (void)blocks;
#endif
  tree.insert(String("again"), String("value"));
  EXPECT_EQ(0, tree.find(String("again")));
  EXPECT_TRUE(tree.isRedBlackTree());
}

TEST_F(TreeTest, CopiesAreIndependentAndValuesChangeInPlace) {
  _Tree<int, String> tree;
  tree.insert(1, String("one"));
  tree.insert(2, String("two"));
  _Tree<int, String> copy(tree);
  tree.setValue(0, String("uno"));
  tree.getValue(1) += String("!");
  EXPECT_STREQ("uno", tree.getValue(0).get());
  EXPECT_STREQ("two!", tree.getValue(1).get());
  EXPECT_STREQ("one", copy.getValue(0).get());
  EXPECT_STREQ("two", copy.getValue(1).get());
  EXPECT_EQ(1, copy.find(2));
}

// The consistency checks see damaged links and order: a debug build stops with the violated
// condition, other builds answer false.
TEST_F(TreeTest, ConsistencyChecksSeeDamage) {
  struct Case {
    const char* condition;  // as the assertion prints it (a regular expression)
    void (*damage)(IntProbe&);
    bool wholeArray;  // _checkArray, else _checkTree from the root
  } const cases[] = {
      {"_nNodes == \\(int\\)_nodeList.getSize\\(\\)", [](IntProbe& t) { t.setCount(2); }, true},
      {"_nodeList\\[p\\]._left == i \\|\\| _nodeList\\[p\\]._right == i",
       [](IntProbe& t) { t.node(0)._parent = 2; }, true},
      {"comp\\( _nodeList\\[ l \\]._key, _nodeList\\[index\\]._key \\)", [](IntProbe& t) { t.node(0)._key = 5; },
       false},
      {"comp\\( _nodeList\\[index\\]._key, _nodeList\\[ r \\]._key \\)", [](IntProbe& t) { t.node(2)._key = 0; },
       false},
  };
  for (const Case& c : cases) {
    IntProbe tree;
    for (int key : {1, 2, 3}) tree.insert(key, 0);  // root: node 1 (key 2), children nodes 0 and 2
    ASSERT_EQ(1, tree.root());
    c.damage(tree);
#if KESH_DEBUG
    const std::string message = std::string("assert failed : .*Tree.h, line [0-9]+ : ") + c.condition;
    if (c.wholeArray) {
      EXPECT_EXIT(tree._checkArray(), ::testing::KilledBySignal(SIGTRAP), message);
    } else {
      EXPECT_EXIT(tree._checkTree(tree.root()), ::testing::KilledBySignal(SIGTRAP), message);
    }
#else
    EXPECT_FALSE(c.wholeArray ? tree._checkArray() : tree._checkTree(tree.root())) << c.condition;
#endif
  }
}

#if KESH_DEBUG
TEST_F(TreeTest, PreconditionsAreAsserted) {
  IntProbe tree;
  for (int key : {1, 2, 3}) tree.insert(key, 0);
  EXPECT_EXIT(tree.getKey(3), ::testing::KilledBySignal(SIGTRAP),
              "assert failed : .*Tree.h, line [0-9]+ : index >= 0 && index < _nNodes");
  EXPECT_EXIT(tree.getValue(-1), ::testing::KilledBySignal(SIGTRAP), "index >= 0 && index < _nNodes");
  tree.node(tree.root())._left = 99;  // a link past the node list
  EXPECT_EXIT(tree.find(0), ::testing::KilledBySignal(SIGTRAP),
              "assert failed : .*Tree.h, line [0-9]+ : now < \\(int\\)_nodeList.getSize\\(\\)");
}
#endif

}  // namespace
