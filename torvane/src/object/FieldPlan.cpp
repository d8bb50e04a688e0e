// FieldPlan.cpp - building the ordered, classified field list of a class and its super classes.
#include <torvane/FieldPlan.h>

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/PrimitiveFieldAbstract.h>

namespace torvane {

FieldPlan::FIELD_KIND FieldPlan::kindOf(const FieldObject* pField) {
  const ClassObject* pClass = pField != nullptr ? pField->getRTTI() : nullptr;
  // The kinds sit right below FieldObject, which sits below the root class Object: the kind is
  // the ancestor two levels below the root. It is recognised by its name, so that a plan can be
  // built while only some of the kinds are registered (each kind registers with its first field).
  for (const ClassObject* p = pClass; p != nullptr; p = p->getSuperClass()) {
    // The loop stops at the ancestor whose super class is directly below the root. For a class X
    // derived from PrimitiveFieldAbstract: at X the super's super's super is Object, so it goes
    // on; at PrimitiveFieldAbstract the super is FieldObject, whose super Object has none, so the
    // name is checked.
    const ClassObject* pFieldObject = p->getSuperClass();
    if (pFieldObject == nullptr || pFieldObject->getSuperClass() == nullptr ||
        pFieldObject->getSuperClass()->getSuperClass() != nullptr) {
      continue;
    }
    if (pFieldObject->getClassName() == nullptr || p->getClassName() == nullptr ||
        strcmp(pFieldObject->getClassName(), "torvane::FieldObject") != 0) {
      // An ancestor at that depth below any class other than FieldObject gives kFIELD_UNKNOWN
      // without looking further.
      return kFIELD_UNKNOWN;
    }
    static const struct {
      const char* name;
      FIELD_KIND kind;
    } kKinds[] = {{"torvane::PrimitiveFieldAbstract", kFIELD_PRIMITIVE},
                  {"torvane::ObjectFieldAbstract", kFIELD_OBJECT},
                  {"torvane::ArrayFieldAbstract", kFIELD_ARRAY},
                  {"torvane::ObjectArrayFieldAbstract", kFIELD_OBJECT_ARRAY}};
    for (const auto& k : kKinds) {
      if (strcmp(p->getClassName(), k.name) == 0) return k.kind;
    }
    // A class right below FieldObject whose name is not in the table is unknown as well.
    return kFIELD_UNKNOWN;
  }
  return kFIELD_UNKNOWN;
}

void FieldPlan::build(const ClassObject* pClass) {
  // All three arrays start empty, so a rebuild drops the entries of the previous class tree.
  _entries.setSize(0);
  _levels.setSize(0);
  _links.setSize(0);
  unsigned int level = 0;
  for (const ClassObject* pLevelClass = pClass; pLevelClass != nullptr;
       pLevelClass = pLevelClass->getSuperClass(), ++level) {
    // Level 0 is the class itself, level 1 its super class and so on up to the root.
    Level& range = _levels[_levels.getSize()];
    range.pClass = pLevelClass;
    range.first = _entries.getSize();
    for (const FieldObject* pField = pLevelClass->getFirstField(); pField != nullptr;
         pField = pField->getNextField()) {
      const FIELD_KIND kind = kindOf(pField);
      // Descriptors of unknown kind get no entry, so a level's count can be smaller than its field
      // list.
      if (kind == kFIELD_UNKNOWN) continue;
      Entry entry;
      entry.pField = pField;
      entry.pLevelClass = pLevelClass;
      entry.kind = kind;
      entry.level = level;
      entry.storageSize = pField->getStorageSize();
      // Every kind starts at width 1; only arrays and object arrays change it.
      entry.elementWidth = 1;
      entry.bCountedLink = false;
      entry.pLinkClass = nullptr;
      entry.pPrimitive = nullptr;
      entry.pLink = nullptr;
      entry.pArray = nullptr;
      entry.pLinkArray = nullptr;
      switch (kind) {
        case kFIELD_PRIMITIVE:
          entry.pPrimitive = static_cast<const PrimitiveFieldAbstract*>(pField);
          break;
        case kFIELD_OBJECT:
          entry.pLink = static_cast<const ObjectFieldAbstract*>(pField);
          entry.bCountedLink = entry.pLink->isStrongLink();
          entry.pLinkClass = entry.pLink->getFieldClass();
          break;
        case kFIELD_ARRAY:
          entry.pArray = static_cast<const ArrayFieldAbstract*>(pField);
          entry.elementWidth = entry.pArray->getElementWidth();
          // A reported width of 0 becomes 1, so every entry has a width of at least 1.
          if (entry.elementWidth == 0) entry.elementWidth = 1;
          break;
        default:
          entry.pLinkArray = static_cast<const ObjectArrayFieldAbstract*>(pField);
          // Object arrays always get width 2, whatever their descriptor would report.
          entry.elementWidth = 2;
          entry.bCountedLink = entry.pLinkArray->isStrongLink();
          entry.pLinkClass = entry.pLinkArray->getFieldClass();
          break;
      }
      // The size is read before the append, so it is the index the new entry gets.
      if (kind == kFIELD_OBJECT || kind == kFIELD_OBJECT_ARRAY) _links.append(_entries.getSize());
      _entries.append(entry);
    }
    // Each level owns the entries from `first` up to, but not including, first + count.
    range.count = _entries.getSize() - range.first;
  }
}

const FieldPlan::Entry* FieldPlan::find(const FieldObject* pField) const {
  // A linear search that returns the first entry for the descriptor; a descriptor outside the
  // plan, or of unknown kind, gives null.
  for (unsigned int i = 0; i < _entries.getSize(); ++i) {
    if (_entries[i].pField == pField) return &_entries[i];
  }
  return nullptr;
}

}  // namespace torvane
