// Tree.h - _Tree, the object library's insert-only ordered map.
//
// A red-black tree whose nodes live in one Extensible and refer to each other by index instead
// of by pointer. Nodes are only ever added, so the index a lookup returns is a stable handle for
// the life of the map (callers keep it, for example as an object id), and the indices 0 up to the
// size visit the entries in insertion order. Single entries are never removed; a map is emptied
// by assigning an empty map to it, which destroys keys and values and keeps the node block.
//
// Template arguments: key type K, value type V, lookup-key type LK (the type handed to find) and
// the comparison C, a functor that is true when its first argument orders strictly before the
// second; two keys are equal when neither orders before the other.
#pragma once

#include <torvane/Extensible.h>
#include <torvane/String.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace torvane {

// One node record. Colour: 1 red, 0 black.
template <class K, class V>
struct _TreeNode {
  int _left;    // index of the left child, -1 for none
  int _right;   // index of the right child, -1 for none
  int _parent;  // index of the parent, -1 for the root
  unsigned char _color;
  K _key;
  V _value;
};

// The default comparison: the smaller key orders first; pointers by address (a total order even
// across unrelated objects), String values byte by byte (operator< of String). Keys and lookup
// keys may differ in type, for example an Object* key found with a const Object*.
template <class T>
struct _TreeCompare {
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::less<>()(a, b);
  }
};

template <class K, class V, class LK = K, class C = _TreeCompare<K>>
class TORVANE_API _Tree : public Core {
 public:
  typedef _TreeNode<K, V> Node;

  _Tree() : _root(-1), _nNodes(0) {}
  // Copy and assignment copy the nodes element by element (keys and values by their own copy).
  // Assigning a default-constructed map empties a map and keeps its node block.
  _Tree(const _Tree& other) : _root(other._root), _nodeList(other._nodeList), _nNodes(other._nNodes) {}
  _Tree& operator=(const _Tree& other) {
    if (this != &other) {
      _root = other._root;
      _nodeList = other._nodeList;
      _nNodes = other._nNodes;
    }
    return *this;
  }

  // Adds the entry unless an equal key is present; a duplicate leaves the map unchanged (the
  // stored value is not replaced). The new node's index is the size before the call.
  void insert(K key, V value) {
    const C comp{};
    Node* nodes = _nodeList.getPtr(0);
    int parent = -1;
    bool left = false;
    for (int now = _root; now >= 0;) {
      KESH_ASSERT(now < (int)_nodeList.getSize());
      Node& node = nodes[now];
      if (comp(key, node._key)) {
        parent = now;
        left = true;
        now = node._left;
      } else if (comp(node._key, key)) {
        parent = now;
        left = false;
        now = node._right;
      } else {
        return;
      }
    }

    const int z = (int)_nodeList.getSize();
    _nodeList.setSize((unsigned int)z + 1);
    nodes = _nodeList.getPtr(0);
    Node& added = nodes[z];
    added._left = -1;
    added._right = -1;
    added._parent = parent;
    added._color = kRED;
    added._key = std::move(key);
    added._value = std::move(value);
    if (parent < 0) {
      _root = z;
    } else if (left) {
      nodes[parent]._left = z;
    } else {
      nodes[parent]._right = z;
    }
    ++_nNodes;
    _rebalance(nodes, z);
  }

  // The index of the node whose key equals `key`, or -1 when there is none.
  int find(const LK& key) const {
    const C comp{};
    const Node* nodes = _nodeList.getPtr(0);
    int now = _root;
    while (now >= 0) {
      KESH_ASSERT(now < (int)_nodeList.getSize());
      const Node& node = nodes[now];
      if (!std::is_scalar<K>::value) {
        // Comparing a key that lives in a block of its own waits for that block: fetch both
        // children's nodes meanwhile, so that the next step waits only for its key.
        _prefetchNode(nodes + (node._left >= 0 ? node._left : now));
        _prefetchNode(nodes + (node._right >= 0 ? node._right : now));
      }
      if (comp(key, node._key)) {
        now = node._left;
      } else if (comp(node._key, key)) {
        now = node._right;
      } else {
        return now;
      }
    }
    return -1;
  }

  // Node accessors; require 0 <= index < size.
  const K& getKey(int index) const { return _node(index)._key; }
  V& getValue(int index) { return _node(index)._value; }
  const V& getValue(int index) const { return _node(index)._value; }
  void setValue(int index, V value) { _node(index)._value = std::move(value); }

  unsigned int getSize() const { return (unsigned int)_nNodes; }

  // Consistency checks of the links and the key order, for diagnosis; nothing calls them in
  // normal operation. A violation stops a debug build with an assertion naming it; other builds
  // answer false. _checkArray checks the count and the parent / child links of every node;
  // _checkTree(index) checks the subtree below `index` (the whole map from _root): parent links
  // and the order of each node against its children; it visits no node twice, so it ends on
  // any corruption of the links.
  bool _checkArray() const;
  bool _checkTree(int index) const;

 protected:
  enum { kBLACK = 0, kRED = 1 };

  int _root;                        // index of the root node, -1 while the map is empty
  Extensible<Node, 64> _nodeList;   // all nodes, in insertion order
  int _nNodes;                      // number of entries

 private:
  Node& _node(int index) {
    KESH_ASSERT(index >= 0 && index < _nNodes);
    return *_nodeList.getPtr((unsigned int)index);
  }
  const Node& _node(int index) const {
    KESH_ASSERT(index >= 0 && index < _nNodes);
    return *_nodeList.getPtr((unsigned int)index);
  }

  // Both cache lines a node may span.
  static void _prefetchNode(const Node* node) {
    const char* start = reinterpret_cast<const char*>(node);
    __builtin_prefetch(start);
    __builtin_prefetch(start + sizeof(Node) - 1);
  }

  // Restores the red-black rules after node z was added red (bottom-up insertion fix-up).
  void _rebalance(Node* n, int z) {
    while (z != _root && n[n[z]._parent]._color == kRED) {
      int p = n[z]._parent;
      int g = n[p]._parent;  // a red parent is never the root
      if (p == n[g]._right) {
        const int uncle = n[g]._left;
        if (uncle >= 0 && n[uncle]._color == kRED) {
          n[p]._color = kBLACK;
          n[uncle]._color = kBLACK;
          n[g]._color = kRED;
          z = g;
          continue;
        }
        if (z == n[p]._left) {
          z = p;
          _rotateRight(n, z);
        }
        p = n[z]._parent;
        g = n[p]._parent;
        n[p]._color = kBLACK;
        n[g]._color = kRED;
        _rotateLeft(n, g);
      } else {
        const int uncle = n[g]._right;
        if (uncle >= 0 && n[uncle]._color == kRED) {
          n[p]._color = kBLACK;
          n[uncle]._color = kBLACK;
          n[g]._color = kRED;
          z = g;
          continue;
        }
        if (z == n[p]._right) {
          z = p;
          _rotateLeft(n, z);
        }
        p = n[z]._parent;
        g = n[p]._parent;
        n[p]._color = kBLACK;
        n[g]._color = kRED;
        _rotateRight(n, g);
      }
    }
    n[_root]._color = kBLACK;
  }

  // Node x's right child y takes x's place; x becomes y's left child.
  void _rotateLeft(Node* n, int x) {
    const int y = n[x]._right;
    KESH_ASSERT(y > -1);
    n[x]._right = n[y]._left;
    if (n[y]._left >= 0) n[n[y]._left]._parent = x;
    _replaceChild(n, x, y);
    n[y]._left = x;
    n[x]._parent = y;
  }

  // Node y's left child x takes y's place; y becomes x's right child.
  void _rotateRight(Node* n, int y) {
    const int x = n[y]._left;
    KESH_ASSERT(x > -1);
    n[y]._left = n[x]._right;
    if (n[x]._right >= 0) n[n[x]._right]._parent = y;
    _replaceChild(n, y, x);
    n[x]._right = y;
    n[y]._parent = x;
  }

  // Puts `replacement` where `old` hangs: under old's parent, or as the root.
  void _replaceChild(Node* n, int old, int replacement) {
    const int p = n[old]._parent;
    n[replacement]._parent = p;
    if (p < 0) {
      _root = replacement;
    } else if (n[p]._left == old) {
      n[p]._left = replacement;
    } else {
      n[p]._right = replacement;
    }
  }
};

// A consistency condition: asserted in debug builds (the text is the condition), a false
// answer elsewhere.
#define TORVANE_TREE_CHECK(condition) \
  do {                                \
    if (!(condition)) {               \
      KESH_ASSERT(condition);         \
      return false;                   \
    }                                 \
  } while (0)

template <class K, class V, class LK, class C>
bool _Tree<K, V, LK, C>::_checkArray() const {
  TORVANE_TREE_CHECK(_nNodes == (int)_nodeList.getSize());
  for (int i = 0; i < _nNodes; ++i) {
    const int p = _nodeList[i]._parent;
    const int l = _nodeList[i]._left;
    const int r = _nodeList[i]._right;
    TORVANE_TREE_CHECK(p < _nNodes && l < _nNodes && r < _nNodes);
    if (p < 0) {
      TORVANE_TREE_CHECK(i == _root);
    } else {
      TORVANE_TREE_CHECK(_nodeList[p]._left == i || _nodeList[p]._right == i);
    }
    if (l >= 0) TORVANE_TREE_CHECK(i == _nodeList[l]._parent);
    if (r >= 0) TORVANE_TREE_CHECK(i == _nodeList[r]._parent);
  }
  return true;
}

template <class K, class V, class LK, class C>
bool _Tree<K, V, LK, C>::_checkTree(int index) const {
  if (index < 0) return true;
  TORVANE_TREE_CHECK(index < _nNodes);
  const C comp{};
  const int p = _nodeList[index]._parent;
  const int l = _nodeList[index]._left;
  const int r = _nodeList[index]._right;
  TORVANE_TREE_CHECK(p < _nNodes && l < _nNodes && r < _nNodes);
  if (index != _root) {
    TORVANE_TREE_CHECK(p > -1);
    TORVANE_TREE_CHECK(_nodeList[p]._left == index || _nodeList[p]._right == index);
  }
  if (l >= 0) {
    TORVANE_TREE_CHECK(comp( _nodeList[ l ]._key, _nodeList[index]._key ));
    TORVANE_TREE_CHECK(index == _nodeList[l]._parent);  // no node is reached twice
  }
  if (r >= 0) {
    TORVANE_TREE_CHECK(comp( _nodeList[index]._key, _nodeList[ r ]._key ));
    TORVANE_TREE_CHECK(index == _nodeList[r]._parent);
  }
  return _checkTree(l) && _checkTree(r);
}

#undef TORVANE_TREE_CHECK

}  // namespace torvane
