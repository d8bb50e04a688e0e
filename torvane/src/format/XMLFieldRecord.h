// XMLFieldRecord.h - XMLFieldRecord, the elements below one field element of an XML document.
//
// The document is read as a stream of events; a field's values are read by position (the next
// "p" element below the current one), and an array's size is checked against the values it
// holds before anything is allocated. So the reader records what lies below one field element,
// restores the field when the element ends, and starts the record again for the next field: the
// record never holds more than one field.
//
// The record is compact: one node of 24 bytes per element, the texts in UTF-8 in one arena. Each
// node keeps the one attribute the reader asks of its tag ("id" of a "link", "size" of an
// "array"). Character data is kept only inside "p" elements, where it is a value; white space
// between other elements is dropped. A "p" that holds only text keeps it in place; text around
// child elements becomes text nodes, so that textOf gives what the document holds below the
// element in document order.
//
// Reading values: a stack of levels, each on a node with a cursor on the last "p" child
// consumed below it, so that consecutive reads take consecutive value elements (see
// PrimitiveOperatorXML).
//
// Private to the object library: only the format sources include it.
#pragma once

#include <torvane/Core.h>
#include <torvane/Extensible.h>

#include <cstddef>

namespace torvane {

class XMLFieldRecord : public Core {
 public:
  enum Tag : unsigned char { kTAG_FIELD, kTAG_P, kTAG_LINK, kTAG_ARRAY, kTAG_OTHER, kTAG_TEXT };
  enum : unsigned int { kNONE = 0xFFFFFFFFu };
  enum { kN_STACK = 16 };  // level 0 and at most 15 value levels below it

  struct Node {
    unsigned int firstChild;
    unsigned int nextSibling;
    unsigned int text;        // arena offset of the text kept in place (or of a text node)
    unsigned int textLength;
    unsigned int attribute;   // arena offset of the attribute of its tag; kNONE: absent
    Tag tag;
  };

  XMLFieldRecord();
  ~XMLFieldRecord();

  // ---- building (the reader's events) -----------------------------------------------------------
  // Starts a new record whose root node 0 is the field element; drops the previous record but
  // keeps its memory.
  void reset();
  // An element starts below the current one, with `attribute` (the value of the attribute its
  // tag keeps, or null).
  // False (nothing kept) when the record would outgrow its bounds (about 3.5 GiB).
  bool startElement(Tag tag, const char* attribute);
  bool characters(const char* text, size_t length);
  void endElement();
  // True while an element of a value is open: only then does character data count.
  bool isInValue() const { return _nOpenValues != 0; }
  // Bytes the record holds.
  size_t getMemorySize() const;

  // ---- reading ------------------------------------------------------------------------------------
  const Node& node(unsigned int index) const { return _nodes[index]; }
  unsigned int getNodeCount() const { return _nodes.getSize(); }
  // The attribute the node keeps, or null.
  const char* attributeOf(unsigned int index) const;
  // The text below the node: its text in place without copying, otherwise every text below it
  // concatenated (into a buffer valid until the next call). Never null.
  const char* textOf(unsigned int index);
  // The first child (or, with `bDeep`, the first node anywhere below) of `tag`; kNONE if none.
  unsigned int firstChild(unsigned int index, Tag tag) const;
  unsigned int firstBelow(unsigned int index, Tag tag) const;
  unsigned int countChildren(unsigned int index, Tag tag) const;

  // Resets the value stack to level 0 on node `root`.
  void beginValues(unsigned int root);
  // Opens the next level; false (no change) when the stack is full.
  bool pushLevel();
  // Closes the current level.
  void popLevel();
  // Finds the next "p" child of the parent level after its cursor, makes it the current level's
  // node and the parent's cursor; false (the level's node kNONE) when there is none.
  bool findNextValue();
  int getLevel() const { return _level; }
  // The current level's node (kNONE when its value was not found).
  unsigned int getLevelNode() const { return _stack[_level].node; }

 private:
  struct Level {
    unsigned int node;
    unsigned int cursor;  // last "p" consumed directly below; kNONE: none yet
  };
  struct Open {
    unsigned int node;
    unsigned int lastChild;
  };

  unsigned int _append(const char* text, size_t length);
  void _addChild(unsigned int node);
  // The index after the last node of the subtree of `index`.
  unsigned int _subtreeEnd(unsigned int index) const;

  Extensible<Node, 64> _nodes;
  Extensible<char, 256> _arena;
  Extensible<Open, 32> _open;  // building: the open elements, the root first
  Extensible<char, 64> _joined;
  Level _stack[kN_STACK];
  int _level;
  int _nOpenValues;  // open "p" elements: text is kept only inside them
};

}  // namespace torvane
