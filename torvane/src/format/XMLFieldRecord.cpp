// XMLFieldRecord.cpp - the compact record of one field element and the value cursor over it.
#include "format/XMLFieldRecord.h"

#include <cstring>

namespace torvane {

namespace {

// The most bytes of text and the most nodes one record holds; a field beyond them fails the read.
const size_t kMaxArena = 0xE0000000u;
const unsigned int kMaxNodes = 0xE0000000u / sizeof(XMLFieldRecord::Node);

}  // namespace

XMLFieldRecord::XMLFieldRecord() : _level(0), _nOpenValues(0) {
  memset(_stack, 0, sizeof(_stack));
  reset();
}

XMLFieldRecord::~XMLFieldRecord() {}

void XMLFieldRecord::reset() {
  _nodes.setSize(0);
  _arena.setSize(0);
  _open.setSize(0);
  // Offset 0 of the arena is an empty text.
  _arena.append('\0');
  Node root = {kNONE, kNONE, 0, 0, kNONE, kTAG_FIELD};
  _nodes.append(root);
  Open open = {0, kNONE};
  _open.append(open);
  _level = 0;
  _nOpenValues = 0;
  _stack[0].node = 0;
  _stack[0].cursor = kNONE;
}

size_t XMLFieldRecord::getMemorySize() const {
  return static_cast<size_t>(_nodes.getReserve()) * sizeof(Node) + _arena.getReserve() +
         _joined.getReserve();
}

unsigned int XMLFieldRecord::_append(const char* text, size_t length) {
  const unsigned int offset = _arena.getSize();
  _arena.append(text, static_cast<unsigned int>(length));
  return offset;
}

void XMLFieldRecord::_addChild(unsigned int index) {
  Open& parent = _open[_open.getSize() - 1];
  if (parent.lastChild == kNONE) {
    _nodes[parent.node].firstChild = index;
  } else {
    _nodes[parent.lastChild].nextSibling = index;
  }
  parent.lastChild = index;
}

bool XMLFieldRecord::startElement(Tag tag, const char* attribute) {
  if (_nodes.getSize() >= kMaxNodes || _open.getSize() == 0) return false;
  const size_t length = attribute != nullptr ? strlen(attribute) : 0;
  if (_arena.getSize() + length + 1 > kMaxArena) return false;
  Open& parent = _open[_open.getSize() - 1];
  Node& parentNode = _nodes[parent.node];
  // Text an element of a value held in place before its first child becomes a text node of its
  // own.
  if (parentNode.firstChild == kNONE && parentNode.textLength != 0) {
    const Node text = {kNONE, kNONE, parentNode.text, parentNode.textLength, kNONE, kTAG_TEXT};
    parentNode.textLength = 0;
    const unsigned int textIndex = _nodes.append(text) - 1;
    _addChild(textIndex);
  }
  Node node = {kNONE, kNONE, 0, 0, kNONE, tag};
  if (attribute != nullptr) {
    node.attribute = _append(attribute, length);
    _arena.append('\0');
  }
  const unsigned int index = _nodes.append(node) - 1;
  _addChild(index);
  Open open = {index, kNONE};
  _open.append(open);
  if (tag == kTAG_P) ++_nOpenValues;
  return true;
}

bool XMLFieldRecord::characters(const char* text, size_t length) {
  if (_open.getSize() == 0 || length == 0) return true;
  const Open& current = _open[_open.getSize() - 1];
  Node& node = _nodes[current.node];
  // Only the text of values counts (a "p", or a text node below one).
  if (_nOpenValues == 0) return true;
  if (_arena.getSize() + length + 1 > kMaxArena || _nodes.getSize() >= kMaxNodes) return false;
  if (node.firstChild == kNONE) {
    // In place, where the text of this node ends the arena (the text of a value may come in
    // several calls).
    if (node.textLength == 0) {
      node.text = _append(text, length);
      node.textLength = static_cast<unsigned int>(length);
      return true;
    }
    if (node.text + node.textLength == _arena.getSize()) {
      _append(text, length);
      node.textLength += static_cast<unsigned int>(length);
      return true;
    }
  }
  const Node textNode = {kNONE, kNONE, _append(text, length), static_cast<unsigned int>(length),
                         kNONE, kTAG_TEXT};
  const unsigned int index = _nodes.append(textNode) - 1;
  _addChild(index);
  return true;
}

void XMLFieldRecord::endElement() {
  if (_open.getSize() <= 1) return;
  const Node& node = _nodes[_open[_open.getSize() - 1].node];
  // A text kept in place ends the arena: its terminator follows it.
  if (node.firstChild == kNONE && node.textLength != 0) _arena.append('\0');
  if (node.tag == kTAG_P) --_nOpenValues;
  _open.setSize(_open.getSize() - 1);
}

const char* XMLFieldRecord::attributeOf(unsigned int index) const {
  const unsigned int offset = _nodes[index].attribute;
  return offset == kNONE ? nullptr : _arena.getPtr(offset);
}

const char* XMLFieldRecord::textOf(unsigned int index) {
  const Node& node = _nodes[index];
  if (node.firstChild == kNONE) return node.textLength != 0 ? _arena.getPtr(node.text) : "";
  // Every text below it, in document order.
  const unsigned int end = _subtreeEnd(index);
  _joined.setSize(0);
  for (unsigned int i = index + 1; i < end; ++i) {
    const Node& below = _nodes[i];
    if (below.tag == kTAG_TEXT) {
      _joined.append(_arena.getPtr(below.text), below.textLength);
    } else if (below.textLength != 0 && below.firstChild == kNONE) {
      _joined.append(_arena.getPtr(below.text), below.textLength);
    }
  }
  _joined.append('\0');
  return _joined.getPtr(0);
}

unsigned int XMLFieldRecord::_subtreeEnd(unsigned int index) const {
  // The nodes lie in document order, so a node's subtree is the run of nodes after it up to its
  // next sibling; without one, up to its last descendant (found through last children).
  if (_nodes[index].nextSibling != kNONE) return _nodes[index].nextSibling;
  unsigned int last = index;
  for (unsigned int child = _nodes[last].firstChild; child != kNONE;
       child = _nodes[last].firstChild) {
    while (_nodes[child].nextSibling != kNONE) child = _nodes[child].nextSibling;
    last = child;
  }
  return last + 1;
}

unsigned int XMLFieldRecord::firstChild(unsigned int index, Tag tag) const {
  for (unsigned int i = _nodes[index].firstChild; i != kNONE; i = _nodes[i].nextSibling) {
    if (_nodes[i].tag == tag) return i;
  }
  return kNONE;
}

unsigned int XMLFieldRecord::firstBelow(unsigned int index, Tag tag) const {
  const unsigned int end = _subtreeEnd(index);
  for (unsigned int i = index + 1; i < end; ++i) {
    if (_nodes[i].tag == tag) return i;
  }
  return kNONE;
}

unsigned int XMLFieldRecord::countChildren(unsigned int index, Tag tag) const {
  unsigned int n = 0;
  for (unsigned int i = _nodes[index].firstChild; i != kNONE; i = _nodes[i].nextSibling) {
    if (_nodes[i].tag == tag) ++n;
  }
  return n;
}

void XMLFieldRecord::beginValues(unsigned int root) {
  _level = 0;
  _stack[0].node = root;
  _stack[0].cursor = kNONE;
}

bool XMLFieldRecord::pushLevel() {
  if (_level >= kN_STACK - 1) return false;
  ++_level;
  _stack[_level].node = kNONE;
  _stack[_level].cursor = kNONE;
  return true;
}

void XMLFieldRecord::popLevel() {
  if (_level > 0) --_level;
}

bool XMLFieldRecord::findNextValue() {
  if (_level <= 0) return false;
  Level& parent = _stack[_level - 1];
  unsigned int i = kNONE;
  if (parent.cursor != kNONE) {
    i = _nodes[parent.cursor].nextSibling;
  } else if (parent.node != kNONE) {
    i = _nodes[parent.node].firstChild;
  }
  for (; i != kNONE; i = _nodes[i].nextSibling) {
    if (_nodes[i].tag == kTAG_P) break;
  }
  _stack[_level].node = i;
  _stack[_level].cursor = kNONE;
  parent.cursor = i;
  return i != kNONE;
}

}  // namespace torvane
