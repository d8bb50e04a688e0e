// ObjectDatabase.cpp - the tables of one stream's objects, classes, libraries and symbols, the
// collection of a graph from its root and the binding of links to other databases.
#include <torvane/ObjectDatabase.h>

#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/FieldPlan.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectFieldAbstract.h>

namespace torvane {

// The definition, for a caller that binds the constant to a reference.
const int ObjectDatabase::kMaxTableObjects;

namespace {

const char* const kMetaInfoNames[ObjectDatabase::kN_METAINFO] = {
    "", "copyright", "date", "author", "tool", "comment", "depend", "rootclass"};

}  // namespace

namespace {

// Walks the link targets of one object (targets may be null) along the links of its class's
// field plan. Plain data, so that a stack of cursors lives in an Extensible.
struct LinkCursor {
  Object* pObject;
  const FieldPlan* pPlan;
  unsigned int next;    // next link of the plan
  int index;            // next element of the current link array
  int count;            // its elements, -1 before it is entered
  Object* const* pRun;  // its elements in memory, when the field hands them out

  void start(Object* pStart) {
    static const FieldPlan kNoFields;
    pObject = pStart;
    pPlan = pStart->getRTTI() != nullptr ? &pStart->getRTTI()->getFieldPlan() : &kNoFields;
    next = 0;
    index = 0;
    count = -1;
    pRun = nullptr;
  }

  // The next target and whether its link is counted; false after the last one.
  bool step(Object*& pTarget, bool& bStrong) {
    while (next < pPlan->getLinkCount()) {
      const FieldPlan::Entry& link = pPlan->getLink(next);
      bStrong = link.bCountedLink;
      if (link.pLink != nullptr) {
        pTarget = link.pLink->getObject(pObject);
        ++next;
        return true;
      }
      if (count < 0) {
        if (!link.pLinkArray->getObjectRun(pObject, pRun, count)) {
          pRun = nullptr;
          count = link.pLinkArray->getArraySize(pObject);
        }
        index = 0;
      }
      if (index < count) {
        pTarget = pRun != nullptr ? pRun[index] : link.pLinkArray->getObjectByIndex(pObject, index);
        ++index;
        return true;
      }
      ++next;
      count = -1;
    }
    return false;
  }
};

}  // namespace

ObjectDatabase::ObjectDatabase()
    : _bComplete(true),
      _bRootLeftOut(false),
      _bOverflow(false),
      _nIndexed(0),
      _nInIndex(0),
      _nUnclaimed(0),
      _pLastClass(nullptr) {}

ObjectDatabase::~ObjectDatabase() { clear(); }

void ObjectDatabase::clear() {
  // When something besides the database holds every object, releasing destroys none, in any
  // order; otherwise the order matters (see _releaseOrder).
  bool bHeldElsewhere = true;
  for (unsigned int i = 0; i < _objectList.getSize() && bHeldElsewhere; ++i) {
    bHeldElsewhere = _objectList[i]->getLinkCount() > 1;
  }
  // The release order needs the lookups; the claims go before the first unlink, which may
  // destroy an object.
  Extensible<int, 64> order;
  if (!bHeldElsewhere) _releaseOrder(order);
  if (bHeldElsewhere) {
    // Nothing is destroyed here: each claim goes with the object's link, in one pass.
    for (unsigned int i = 0; i < _objectList.getSize(); ++i) {
      if (_claimed[i]) _objectList[i]->__nDatabaseSlot = -1;
      _objectList[i]->unlink();
    }
  } else {
    _releaseClaims();
    for (unsigned int i = 0; i < order.getSize(); ++i) getObject(order[i])->unlink();
  }
  for (int i = 0; i < getNumImportSymbols(); ++i) _imports.getKey(i)->unlink();
  _objectList.setSize(0);
  _objectIndex.setSize(0);
  _objectIndexHigh.setSize(0);
  _wideObjects = _Tree<const Object*, int>();
  _nIndexed = 0;
  _nInIndex = 0;
  _claimed.setSize(0);
  _nUnclaimed = 0;
  _bOverflow = false;
  _linkLog.setSize(0);
  _linkSpans.setSize(0);
  _classes = _Tree<const ClassObject*, int>();
  _pLastClass = nullptr;
  _exports = _Tree<String, Object*, const char*, SymbolCompare>();
  _imports = _Tree<Object*, String, const Object*>();
  // Unresolved entries point into the released objects: binding them later would write into
  // objects that may be gone.
  _unsolved.setSize(0);
  _bComplete = true;
  _bRootLeftOut = false;
}

void ObjectDatabase::_releaseOrder(Extensible<int, 64>& order) const {
  struct Frame {
    int id;
    LinkCursor cursor;
  };
  const int n = getNumObjects();
  order.setSize(0);
  if (n == 0) return;
  Extensible<unsigned char, 64> seen;
  seen.setSize(static_cast<unsigned int>(n));
  memset(seen.getPtr(0), 0, static_cast<unsigned int>(n));
  Extensible<int, 64> post;
  Extensible<Frame, 64> stack;
  for (int root = 0; root < n; ++root) {
    if (seen[root]) continue;
    seen[root] = 1;
    stack.setSize(1);
    stack[0].id = root;
    stack[0].cursor.start(getObject(root));
    while (stack.getSize() > 0) {
      Frame& top = stack[stack.getSize() - 1];
      Object* pTarget = nullptr;
      bool bStrong = false;
      if (top.cursor.step(pTarget, bStrong)) {
        if (!bStrong || pTarget == nullptr) continue;
        const int id = getObjectId(pTarget);
        if (id < 0 || seen[id]) continue;
        seen[id] = 1;
        Frame frame;
        frame.id = id;
        frame.cursor.start(pTarget);
        stack.append(frame);
      } else {
        post.append(top.id);
        stack.setSize(stack.getSize() - 1);
      }
    }
  }
  order.setSize(post.getSize());
  for (unsigned int i = 0; i < post.getSize(); ++i) order[i] = post[post.getSize() - 1 - i];
}

// ---- objects ------------------------------------------------------------------------------------

void ObjectDatabase::_releaseClaims() {
  for (unsigned int i = 0; i < _objectList.getSize(); ++i) {
    if (_claimed[i]) _objectList[i]->__nDatabaseSlot = -1;
  }
}

int ObjectDatabase::getObjectId(const Object* pObject) const {
  if (pObject == nullptr) return -1;
  // A claim names this database's entry only when the entry holds the object: another
  // database's claim names its own table.
  const int slot = pObject->__nDatabaseSlot;
  if (slot >= 0 && static_cast<unsigned int>(slot) < _objectList.getSize() &&
      _objectList[static_cast<unsigned int>(slot)] == pObject) {
    return slot;
  }
  // Not claimed here: in the index, if anywhere.
  if (_nUnclaimed == 0) return -1;
  _catchUpIndex();
  const unsigned long long address = reinterpret_cast<unsigned long long>(pObject);
  if (address >> 48 != 0) {
    const int index = _wideObjects.find(pObject);
    return index >= 0 ? _wideObjects.getValue(index) : -1;
  }
  const unsigned int size = _objectIndex.getSize();
  if (pObject == nullptr || size == 0) return -1;
  const unsigned long long* slots = _objectIndex.getPtr(0);
  for (unsigned int i = _hash(pObject) & (size - 1);; i = (i + 1) & (size - 1)) {
    const unsigned long long slot = slots[i];
    if (slot >> 16 == address) {
      unsigned int id1 = static_cast<unsigned int>(slot & 0xFFFF);
      if (_objectIndexHigh.getSize() != 0) id1 |= static_cast<unsigned int>(_objectIndexHigh[i]) << 16;
      return static_cast<int>(id1 - 1);
    }
    if (slot == 0) return -1;
  }
}

void ObjectDatabase::_indexObject(const Object* pObject, int id) const {
  const unsigned long long address = reinterpret_cast<unsigned long long>(pObject);
  if (address >> 48 != 0) {
    _wideObjects.insert(pObject, id);
    return;
  }
  const unsigned int id1 = static_cast<unsigned int>(id) + 1;
  unsigned int size = _objectIndex.getSize();
  if (4 * (static_cast<unsigned long long>(_nInIndex) + 1) > 3ull * size) {
    // At most three quarters full. Rebuilt at twice the size (at least 64 slots) from the list,
    // which holds every entry.
    size = size < 64 ? 64 : 2 * size;
    _objectIndex.setSize(size);
    memset(_objectIndex.getPtr(0), 0, size * sizeof(unsigned long long));
    if (_objectIndexHigh.getSize() != 0) {
      _objectIndexHigh.setSize(size);
      memset(_objectIndexHigh.getPtr(0), 0, size * sizeof(unsigned short));
    }
    _nInIndex = 0;
    for (int k = 0; k < id; ++k) {
      const Object* pOld = _objectList[static_cast<unsigned int>(k)];
      if (!_claimed[static_cast<unsigned int>(k)] && reinterpret_cast<unsigned long long>(pOld) >> 48 == 0) {
        _indexObject(pOld, k);
      }
    }
  }
  if (id1 > 0xFFFF && _objectIndexHigh.getSize() == 0) {
    // The first id beyond 16 bits: from now on the high halves have their own array (all of
    // the ids entered so far have a zero high half).
    _objectIndexHigh.setSize(size);
    memset(_objectIndexHigh.getPtr(0), 0, size * sizeof(unsigned short));
  }
  unsigned long long* slots = _objectIndex.getPtr(0);
  unsigned int i = _hash(pObject) & (size - 1);
  while (slots[i] != 0) i = (i + 1) & (size - 1);
  slots[i] = address << 16 | (id1 & 0xFFFF);
  ++_nInIndex;
  if (_objectIndexHigh.getSize() != 0) _objectIndexHigh[i] = static_cast<unsigned short>(id1 >> 16);
}

bool ObjectDatabase::addObjectOne(Object* pObject) {
  if (pObject == nullptr) return false;
  if (getObjectId(pObject) >= 0 || (_imports.getSize() != 0 && _imports.find(pObject) >= 0)) {
    return false;
  }
  return addCreatedObject(pObject);
}

bool ObjectDatabase::addCreatedObject(Object* pObject) {
  KESH_ASSERT(pObject != 0);
  if (pObject == nullptr) return false;
  if (_objectList.getSize() >= static_cast<unsigned int>(kMaxTableObjects)) {
    // Reported once: a walk that meets more objects after the table is full adds none of them.
    if (!_bOverflow) diagnosis(kesh::kERROR, "ObjectId is overflow \n");
    _bOverflow = true;
    return false;
  }
  // Claimed by this database unless another one holds the claim.
  const bool bClaim = pObject->__nDatabaseSlot < 0;
  if (bClaim) {
    pObject->__nDatabaseSlot = static_cast<int>(_objectList.getSize());
  } else {
    ++_nUnclaimed;
  }
  _claimed.append(bClaim ? 1 : 0);
  _objectList.append(pObject);
  pObject->link();
  const ClassObject* pClass = pObject->getRTTI();
  if (pClass != _pLastClass) {
    addClassRecursive(pClass);
    _pLastClass = pClass;
  }
  return true;
}

void ObjectDatabase::addObjectRecursive(Object* pObject) {
  if (pObject == nullptr) return;
  const ClassObject* pCO = pObject->getRTTI();
  KESH_ASSERT(pCO != 0);
  (void)pCO;
  if (!addObjectOne(pObject)) return;
  // The recursion of a depth-first walk, with the pending links of every object on the path kept
  // in a stack instead of on the call stack. An object's links are recorded when it is added and
  // then followed from the record, which keeps their ids for the writers.
  struct Frame {
    unsigned int next;
    unsigned int end;
  };
  const unsigned int kLookAhead = 4;
  Extensible<Frame, 64> stack;
  stack.setSize(1);
  _recordLinks(getNumObjects() - 1, stack[0].next, stack[0].end);
  while (stack.getSize() > 0) {
    Frame& top = stack[stack.getSize() - 1];
    if (top.next == top.end) {
      stack.setSize(stack.getSize() - 1);
      // The frames below resume one after the other, each looking up its pending targets, which
      // in a large graph lie anywhere in the index: start fetching the slots of a frame a few
      // levels down now, so that they have arrived when it resumes.
      // Two steps: the targets themselves (their claims) far ahead, then, once a claim has
      // arrived, the table entry it names.
      const unsigned int depth = stack.getSize();
      if (depth > 2 * kLookAhead) {
        const Frame& far = stack[depth - 1 - 2 * kLookAhead];
        for (unsigned int r = far.next; r < far.end; ++r) {
          if (_linkLog[r].pTarget != nullptr) prefetchObjectId(_linkLog[r].pTarget);
        }
      }
      if (depth > kLookAhead) {
        const Frame& near = stack[depth - 1 - kLookAhead];
        for (unsigned int r = near.next; r < near.end; ++r) {
          const Object* pTarget = _linkLog[r].pTarget;
          if (pTarget == nullptr) continue;
          const unsigned int slot = static_cast<unsigned int>(pTarget->__nDatabaseSlot);
          if (slot < _objectList.getSize()) __builtin_prefetch(_objectList.getPtr(slot));
        }
      }
      continue;
    }
    const unsigned int record = top.next++;
    Object* pTarget = const_cast<Object*>(_linkLog[record].pTarget);
    if (pTarget == nullptr) continue;
    int id = getObjectId(pTarget);
    if (id < 0 && (_imports.getSize() == 0 || _imports.find(pTarget) < 0) &&
        addCreatedObject(pTarget)) {
      id = getNumObjects() - 1;
      Frame frame;
      _recordLinks(id, frame.next, frame.end);
      stack.append(frame);
    }
    _linkLog[record].id = id;
  }
}

void ObjectDatabase::_recordLinks(int id, unsigned int& first, unsigned int& end) {
  Object* pObject = getObject(id);
  first = _linkLog.getSize();
  LinkCursor cursor;
  cursor.start(pObject);
  Object* pTarget = nullptr;
  bool bStrong = false;
  while (cursor.step(pTarget, bStrong)) {
    LinkRecord record;
    record.pTarget = pTarget;
    record.id = -1;
    _linkLog.append(record);
    // Each target is looked up soon: start fetching its index slot.
    if (pTarget != nullptr) prefetchObjectId(pTarget);
  }
  end = _linkLog.getSize();
  if (_linkSpans.getSize() <= static_cast<unsigned int>(id)) {
    const unsigned int old = _linkSpans.getSize();
    _linkSpans.setSize(static_cast<unsigned int>(id) + 1);
    for (unsigned int i = old; i < _linkSpans.getSize(); ++i)
      _linkSpans[i].first = _linkSpans[i].count = 0;
  }
  _linkSpans[static_cast<unsigned int>(id)].first = first;
  _linkSpans[static_cast<unsigned int>(id)].count = end - first;
}

const ObjectDatabase::LinkRecord* ObjectDatabase::getRecordedLinks(int id,
                                                                   unsigned int& count) const {
  count = 0;
  if (id < 0 || static_cast<unsigned int>(id) >= _linkSpans.getSize()) return nullptr;
  const LinkSpan& span = _linkSpans[static_cast<unsigned int>(id)];
  count = span.count;
  return count != 0 ? _linkLog.getPtr(span.first) : nullptr;
}

Object* ObjectDatabase::getRootObject() const {
  if (!_bComplete || _bRootLeftOut || _objectList.getSize() == 0) return nullptr;
  return _objectList[0];
}

// ---- classes and libraries ----------------------------------------------------------------------

void ObjectDatabase::addClassRecursive(const ClassObject* pClass) {
  if (pClass == nullptr || _classes.find(pClass) >= 0) return;
  Extensible<const ClassObject*, 16> chain;
  for (const ClassObject* p = pClass; p != nullptr && _classes.find(p) < 0;
       p = p->getSuperClass()) {
    chain.append(p);
  }
  for (unsigned int i = chain.getSize(); i-- > 0;) {
    _classes.insert(chain[i], static_cast<int>(_classes.getSize()));
    addLibrary(chain[i]->getLibrary());
  }
}

void ObjectDatabase::addLibrary(const LibraryBase* pLibrary) {
  if (pLibrary == nullptr || _libraries.find(pLibrary) >= 0) return;
  _libraries.insert(pLibrary, pLibrary->getVersion());
}

void ObjectDatabase::setLocalLibraryVersion(const LibraryBase* pLibrary, int version) {
  const int index = _libraries.find(pLibrary);
  KESH_ASSERT(index >= 0);
  if (index >= 0) _libraries.setValue(index, version);
}

int ObjectDatabase::getLocalLibraryVersion(const LibraryBase* pLibrary) const {
  const int index = _libraries.find(pLibrary);
  KESH_ASSERT(index >= 0);
  return index >= 0 ? _libraries.getValue(index) : -1;
}

// ---- exports ------------------------------------------------------------------------------------

bool ObjectDatabase::setExportSymbol(Object* pObject, const char* symbol) {
  if (symbol == nullptr) return true;
  if (pObject == nullptr || getObjectId(pObject) < 0) return false;
  const int index = _exports.find(symbol);
  if (index >= 0) {
    _exports.setValue(index, pObject);
  } else {
    _exports.insert(String(symbol), pObject);
  }
  return true;
}

Object* ObjectDatabase::getExportObject(const char* symbol) const {
  if (symbol == nullptr) return nullptr;
  const int index = _exports.find(symbol);
  return index >= 0 ? _exports.getValue(index) : nullptr;
}

// ---- imports ------------------------------------------------------------------------------------

bool ObjectDatabase::setImportSymbol(Object* pObject, const char* symbol, const char* database) {
  KESH_ASSERT(symbol != 0);
  if (pObject == nullptr || getObjectId(pObject) >= 0) return false;
  String full;
  full.format("%s/%s", database != nullptr ? database : "*", symbol != nullptr ? symbol : "");
  const int index = _imports.find(pObject);
  if (index >= 0) {
    _imports.setValue(index, full);
  } else {
    _imports.insert(pObject, full);
    pObject->link();
  }
  return true;
}

void ObjectDatabase::splitSymbol(const char* symbol, String& database, String& exportSymbol) {
  if (symbol == nullptr) symbol = "";
  const char* slash = strchr(symbol, '/');
  if (slash == nullptr) {
    database.set("*");
    exportSymbol.set(symbol);
    return;
  }
  String part;
  part.setSize(static_cast<unsigned int>(slash - symbol) + 1);
  memcpy(part.getPtr(0), symbol, static_cast<unsigned int>(slash - symbol));
  *part.getPtr(part.getSize() - 1) = 0;
  database.set(part.get());
  exportSymbol.set(slash + 1);
}

// ---- unresolved links ---------------------------------------------------------------------------

void ObjectDatabase::appendUnsolvedSymbol(const char* pSymbol, Object* pObject,
                                          const ObjectFieldAbstract* pOFA) {
  KESH_ASSERT(pSymbol != 0);
  KESH_ASSERT(pObject != 0);
  KESH_ASSERT(pOFA != 0);
  UnsolvedEntry& entry = _unsolved[_unsolved.getSize()];
  entry.symbol.set(pSymbol);
  entry.pObject = pObject;
  entry.pObjectField = pOFA;
  entry.pArrayField = nullptr;
  entry.index = 0;
  _bComplete = false;
}

void ObjectDatabase::appendUnsolvedSymbol(const char* pSymbol, Object* pObject,
                                          const ObjectArrayFieldAbstract* pOAFA, int index) {
  KESH_ASSERT(pSymbol != 0);
  KESH_ASSERT(pObject != 0);
  KESH_ASSERT(pOAFA != 0);
  UnsolvedEntry& entry = _unsolved[_unsolved.getSize()];
  entry.symbol.set(pSymbol);
  entry.pObject = pObject;
  entry.pObjectField = nullptr;
  entry.pArrayField = pOAFA;
  entry.index = index;
  _bComplete = false;
}

ObjectDatabase::UnsolvedTag ObjectDatabase::getUnsolvedSymbol(int id) const {
  const UnsolvedEntry& entry = _unsolved[static_cast<unsigned int>(id)];
  UnsolvedTag tag;
  tag.symbol = entry.symbol;
  tag.pClass = entry.pObjectField != nullptr  ? entry.pObjectField->getFieldClass()
               : entry.pArrayField != nullptr ? entry.pArrayField->getFieldClass()
                                              : nullptr;
  return tag;
}

bool ObjectDatabase::resolve(const ObjectDatabase** ppDatabases, int count) {
  bool bAll = true;
  String database;
  String symbol;
  for (unsigned int i = 0; i < _unsolved.getSize(); ++i) {
    UnsolvedEntry& entry = _unsolved[i];
    splitSymbol(entry.symbol.get(), database, symbol);
    Object* pTarget = nullptr;
    for (int k = 0; k < count && pTarget == nullptr; ++k) {
      const ObjectDatabase* pReference = ppDatabases != nullptr ? ppDatabases[k] : nullptr;
      if (pReference == nullptr) continue;
      if (database[0] == '*' || strcmp(database.get(), pReference->getDatabaseName()) == 0) {
        pTarget = pReference->getExportObject(symbol.get());
      }
    }
    if (entry.pObject != nullptr) {
      const ClassObject* pExpected = nullptr;
      const FieldObject* pField = nullptr;
      if (entry.pObjectField != nullptr) {
        pField = entry.pObjectField;
        pExpected = entry.pObjectField->getFieldClass();
      } else {
        pField = entry.pArrayField;
        pExpected = entry.pArrayField->getFieldClass();
      }
      if (pTarget == nullptr) {
        if (entry.pObjectField != nullptr) {
          dprintf(3, "ObjectDatabase : field unsolved <%p>[%s].%s : %s\n",
                  static_cast<void*>(entry.pObject), entry.pObject->getClassName(),
                  pField->getFieldName(), entry.symbol.get());
        } else {
          dprintf(3, "ObjectDatabase : field unsolved <%p>[%s].%s[%d] : %s\n",
                  static_cast<void*>(entry.pObject), entry.pObject->getClassName(),
                  pField->getFieldName(), entry.index, entry.symbol.get());
        }
      } else if (pExpected != nullptr && pTarget->isSubClassOf(pExpected)) {
        if (entry.pObjectField != nullptr) {
          entry.pObjectField->setObject(entry.pObject, pTarget);
        } else {
          entry.pArrayField->setObjectByIndex(entry.pObject, entry.index, pTarget);
        }
      } else {
        diagnosis(kesh::kERROR, "ObjectDatabase : type mismatch %s = class <%s>, expected <%s>\n",
                  entry.symbol.get(),
                  pTarget->getClassName() != nullptr ? pTarget->getClassName() : "",
                  pExpected != nullptr ? pExpected->getClassName() : "");
      }
    }
    if (pTarget == nullptr) {
      bAll = false;
      continue;
    }
    setImportSymbol(pTarget, symbol.get(), database.get());
    entry.pObject = nullptr;
  }
  if (bAll) _bComplete = true;
  return bAll;
}

// ---- meta information ---------------------------------------------------------------------------

void ObjectDatabase::setMetaInfo(METAINFO key, const char* text) {
  KESH_ASSERT(key > 0 && key < kN_METAINFO);
  if (key <= kMETA_NONE || key >= kN_METAINFO) return;
  _metaInfo[key].set(text);
}

const char* ObjectDatabase::getMetaInfo(METAINFO key) const {
  KESH_ASSERT(key > 0 && key < kN_METAINFO);
  if (key <= kMETA_NONE || key >= kN_METAINFO) return String::_ZLSL;
  return _metaInfo[key].get();
}

void ObjectDatabase::setMetaInfo(const char* pMetaName, const char* text) {
  KESH_ASSERT(pMetaName != 0);
  if (pMetaName == nullptr) return;
  for (int key = kMETA_COPYRIGHT; key < kN_METAINFO; ++key) {
    if (strcmp(pMetaName, kMetaInfoNames[key]) == 0) {
      _metaInfo[key].set(text);
      return;
    }
  }
}

const char* ObjectDatabase::getMetaInfoName(METAINFO info) {
  KESH_ASSERT(info > 0 && info < kN_METAINFO);
  if (info < 0 || info >= kN_METAINFO) return String::_ZLSL;
  return kMetaInfoNames[info];
}

String ObjectDatabase::generateDependMetaString() const {
  Extensible<String, 8> names;
  String database;
  String symbol;
  String result;
  for (int i = 0; i < getNumImportSymbols(); ++i) {
    splitSymbol(getImportSymbol(i), database, symbol);
    bool bSeen = false;
    for (unsigned int k = 0; k < names.getSize() && !bSeen; ++k) bSeen = names[k] == database;
    if (bSeen) continue;
    names.append(database);
    if (result.getLength() > 0) result += String(";");
    result += database;
  }
  return result;
}

}  // namespace torvane
