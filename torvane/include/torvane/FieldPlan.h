// FieldPlan.h - FieldPlan, the ordered fields of one class and its super classes, classified once.
//
// Everything that walks the fields of objects (collecting a graph into a database, the writers of
// every format, the readers' schema matching and link binding, clearing links after a failed
// read) walks the plan of the object's class instead of the class tree: one list, in the order
// the formats write the fields, with what each walker needs already worked out.
//
// Contract:
// - Order. Entries run level by level from the class itself up to its root class (the class's
//   own fields first, then its super class's, and so on); within a level in the order of that
//   class's field list (declaration order). Level 0 is always the class itself, also when it
//   declares no field, and every class of the super chain has a level, with or without entries.
//   This is the order of the field values of an object record in every stream format; a format
//   that writes a class's schema writes the entries of level 0 of that class's plan.
// - Content. Only descriptors of one of the four kinds are entries; a descriptor of any other
//   class is not persisted and has no entry. Each entry carries its descriptor, the class that
//   declares it, its kind, its storage size (getStorageSize, asked once), the element width of
//   an array, whether it holds counted links, the field class of a link, and the descriptor as
//   its kind's interface (pPrimitive, pLink, pArray, pLinkArray) for direct calls into the
//   member without casts at the caller.
// - Links. getLinkCount / getLink list the entries of the two link kinds (single links and link
//   arrays) in plan order, for walks that follow links only.
// - Life. The class object owns its plan and rebuilds it whenever an input changes: a field
//   registered or unregistered in the class or in one of its super classes, the class put under
//   or taken from a super class. So a plan is always current between registrations; entries
//   point to descriptors and class objects that live as long as the registry. Plans are built
//   while classes register (one thread, at start-up or when a plug-in loads); afterwards they are
//   only read and may be read from any thread.
#pragma once

#include <torvane/Extensible.h>

namespace torvane {

class ArrayFieldAbstract;
class ClassObject;
class FieldObject;
class ObjectArrayFieldAbstract;
class ObjectFieldAbstract;
class PrimitiveFieldAbstract;

class TORVANE_API FieldPlan : public Core {
 public:
  // The kind of a field descriptor, decided in the order primitive, object link, primitive array,
  // object array (a descriptor of none of them is kFIELD_UNKNOWN and gets no entry).
  enum FIELD_KIND {
    kFIELD_UNKNOWN = 0,
    kFIELD_PRIMITIVE,
    kFIELD_OBJECT,
    kFIELD_ARRAY,
    kFIELD_OBJECT_ARRAY
  };

  // One persisted field of the class or of a super class.
  struct Entry {
    const FieldObject* pField;       // the descriptor
    const ClassObject* pLevelClass;  // the class that declares it
    FIELD_KIND kind;
    unsigned int level;              // 0: the class itself, 1: its super class, ...
    unsigned int storageSize;        // bytes of the value in a binary stream; 0: variable
    // Arrays: the fewest bytes one element takes in a binary stream (2 for a link); 1 otherwise.
    unsigned int elementWidth;
    bool bCountedLink;               // a link or link array whose elements hold a link each
    const ClassObject* pLinkClass;   // links: the class targets must belong to; else null

    // The descriptor as its kind's interface: the one of its kind is set, the others are null.
    const PrimitiveFieldAbstract* pPrimitive;
    const ObjectFieldAbstract* pLink;
    const ArrayFieldAbstract* pArray;
    const ObjectArrayFieldAbstract* pLinkArray;
  };
  // The entries [first, first + count) that one class of the chain declares.
  struct Level {
    const ClassObject* pClass;
    unsigned int first;
    unsigned int count;
  };

  // An empty plan (no levels, no entries).
  FieldPlan() = default;

  // Rebuilds the plan of `pClass` (null: empty) from its and its super classes' field lists.
  void build(const ClassObject* pClass);

  unsigned int getSize() const { return _entries.getSize(); }
  // Requires index < getSize().
  const Entry& operator[](unsigned int index) const { return _entries[index]; }
  const Entry* begin() const { return _entries.getSize() != 0 ? _entries.getPtr(0) : nullptr; }
  const Entry* end() const { return begin() + _entries.getSize(); }

  // Levels: 0 is the class itself, the last its root class.
  unsigned int getLevelCount() const { return _levels.getSize(); }
  const Level& getLevel(unsigned int level) const { return _levels[level]; }
  // The entries the class itself declares (level 0): [first, first + count).
  unsigned int getOwnCount() const { return _levels.getSize() != 0 ? _levels[0].count : 0; }

  // The entries of the two link kinds, in plan order.
  unsigned int getLinkCount() const { return _links.getSize(); }
  const Entry& getLink(unsigned int index) const { return _entries[_links[index]]; }

  // The entry of a descriptor, null when the plan has none.
  const Entry* find(const FieldObject* pField) const;

  // The kind of a descriptor (kFIELD_UNKNOWN for null and for none of the four).
  static FIELD_KIND kindOf(const FieldObject* pField);

 private:
  Extensible<Entry, 8> _entries;
  Extensible<Level, 4> _levels;
  Extensible<unsigned int, 4> _links;
};

}  // namespace torvane
