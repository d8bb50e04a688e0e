// ChunkProcessor.cpp - the format-independent part of writing and reading a stream: hook order,
// field dispatch, the local object list with its forward-link chains, and the symbol lists.
#include <torvane/ChunkProcessor.h>

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/PrimitiveFieldAbstract.h>

#include <cstdlib>

namespace torvane {

ChunkProcessor::ChunkProcessor()
    : _pCurrentObject(nullptr),
      _pCurrentField(nullptr),
      _nCurrentStorageSize(0),
      _pStream(nullptr),
      _pDatabase(nullptr),
      _pOperator(nullptr),
      _breakOnHeader(false),
      _bHeaderPending(false),
      _pLocalObjectList(nullptr),
      _nLocalObjects(0),
      _nStreamSizeHint(0) {}

ChunkProcessor::~ChunkProcessor() {
  dropLocalObjectChains();
  unlinkLocalObjectAll();
}

void ChunkProcessor::hintStreamSize(unsigned int size) { _nStreamSizeHint = size; }

int ChunkProcessor::localToGlobalId(int localId) {
  if (localId + 10001 > 32767) {
    diagnosis(kesh::kERROR, "localID was overflow.");
    ::exit(1);
  }
  return localId + 10001;
}

ChunkProcessor::FIELD_KIND ChunkProcessor::getFieldKind(const FieldObject* pField) {
  const ClassObject* pClass = pField != nullptr ? pField->getRTTI() : nullptr;
  if (pClass == nullptr) return kFIELD_UNKNOWN;
  // The kinds sit right below FieldObject: one walk up the class's ancestors finds the kind.
  const ClassObject* pFieldObject = FieldObject::getClassObject();
  for (const ClassObject* p = pClass; p != nullptr; p = p->getSuperClass()) {
    if (p->getSuperClass() != pFieldObject) continue;
    if (p == PrimitiveFieldAbstract::getClassObject()) return kFIELD_PRIMITIVE;
    if (p == ObjectFieldAbstract::getClassObject()) return kFIELD_OBJECT;
    if (p == ArrayFieldAbstract::getClassObject()) return kFIELD_ARRAY;
    if (p == ObjectArrayFieldAbstract::getClassObject()) return kFIELD_OBJECT_ARRAY;
    return kFIELD_UNKNOWN;
  }
  return kFIELD_UNKNOWN;
}

// ---- writing ------------------------------------------------------------------------------------

bool ChunkProcessor::write(Stream* pStream, ObjectDatabase* pDatabase) {
  if (pStream == nullptr || pDatabase == nullptr) return false;
  const int n = pDatabase->getNumObjects();
  if (!pDatabase->canSerialize()) {
    diagnosis(kesh::kERROR, "ChunkProcessor : %d objects are more than one stream can address.\n",
              n);
    return false;
  }
  _pStream = pStream;
  _pDatabase = pDatabase;
  preWriting();
  // The fields of each class in the order they are written (own class first, then each super
  // class), with their kinds, found once per class.
  struct Step {
    FieldObject* pField;
    FIELD_KIND kind;
    unsigned int storageSize;
  };
  struct Plan {
    const ClassObject* pClass;
    unsigned int first;
    unsigned int count;
  };
  Extensible<Step, 32> steps;
  Extensible<Plan, 8> plans;
  unsigned int last = 0;
  for (int id = 0; id < n; ++id) {
    Object* pObject = pDatabase->getObject(id);
    _pCurrentObject = pObject;
    pObject->preSerialize();
    writeObjectBegin(localToGlobalId(id));
    const ClassObject* pObjectClass = pObject->getRTTI();
    if (last >= plans.getSize() || plans[last].pClass != pObjectClass) {
      for (last = 0; last < plans.getSize() && plans[last].pClass != pObjectClass; ++last) {
      }
      if (last == plans.getSize()) {
        Plan plan;
        plan.pClass = pObjectClass;
        plan.first = steps.getSize();
        for (const ClassObject* pClass = pObjectClass; pClass != nullptr;
             pClass = pClass->getSuperClass()) {
          for (FieldObject* pField = pClass->getFirstField(); pField != nullptr;
               pField = pField->getNextField()) {
            Step step;
            step.pField = pField;
            step.kind = getFieldKind(pField);
            step.storageSize = pField->getStorageSize();
            if (step.kind != kFIELD_UNKNOWN) steps.append(step);
          }
        }
        plan.count = steps.getSize() - plan.first;
        plans.append(plan);
      }
    }
    const unsigned int end = plans[last].first + plans[last].count;
    for (unsigned int k = plans[last].first; k < end; ++k) {
      _pCurrentField = steps[k].pField;
      _nCurrentStorageSize = steps[k].storageSize;
      writeFieldBegin();
      switch (steps[k].kind) {
        case kFIELD_PRIMITIVE:
          writePrimitiveValue();
          break;
        case kFIELD_OBJECT:
          writeObjectValue();
          break;
        case kFIELD_ARRAY:
          writePrimitiveArray();
          break;
        default:
          writeObjectArray();
          break;
      }
      writeFieldEnd();
    }
    writeObjectEnd();
  }
  const bool bWritten = postWriting();
  _pCurrentObject = nullptr;
  _pCurrentField = nullptr;
  _pStream = nullptr;
  _pDatabase = nullptr;
  return bWritten;
}

// ---- reading ------------------------------------------------------------------------------------

ObjectDatabase* ChunkProcessor::parse(Stream* pStream) {
  _breakOnHeader = false;
  bool bRead = false;
  if (!_bHeaderPending) {
    _pStream = pStream;
    _pDatabase = KESH_NEW("(ObjectDatabase by ChunkProcessor)") ObjectDatabase;
    preParsing();
    bRead = doParsing();
  } else {
    KESH_ASSERT(pStream == _pStream);
    if (_pDatabase == nullptr) {
      diagnosis(kesh::kERROR,
                "ChunkProcessor : the header could not be read; nothing to continue.\n");
    } else if (pStream != _pStream) {
      diagnosis(kesh::kERROR, "ChunkProcessor : a read continues on the stream it started on.\n");
    } else {
      bRead = doParsing();
    }
  }
  if (!bRead) {
    dropLocalObjectChains();
    _clearLocalObjectLinks();
    delete _pDatabase;
    _pDatabase = nullptr;
  }
  _bHeaderPending = false;
  postParsing();
  unlinkLocalObjectAll();
  _exportList.setSize(0);
  _importList.setSize(0);

  ObjectDatabase* pDatabase = _pDatabase;
  if (pDatabase != nullptr && pDatabase->getNumObjects() > 0) {
    for (int id = 1; id < pDatabase->getNumObjects(); ++id) {
      const Object* pObject = pDatabase->getObject(id);
      KESH_ASSERT(pObject);
      if (pObject->getLinkCount() == 1) {
        diagnosis(kesh::kWARNING, "* %p <%s> : no strong link to this object.\n",
                  static_cast<const void*>(pObject),
                  pObject->getClassName() != nullptr ? pObject->getClassName() : "");
      }
    }
  }
  _pDatabase = nullptr;
  _pStream = nullptr;
  return pDatabase;
}

ObjectDatabase* ChunkProcessor::parseHeaderOnly(Stream* pStream) {
  KESH_ASSERT(!_breakOnHeader);
  if (_breakOnHeader || _bHeaderPending) {
    diagnosis(kesh::kERROR, "ChunkProcessor : a header-only read is already pending.\n");
    return nullptr;
  }
  _breakOnHeader = true;
  _bHeaderPending = false;
  _pStream = pStream;
  _pDatabase = KESH_NEW("(ObjectDatabase by ChunkProcessor)") ObjectDatabase;
  preParsing();
  if (!doParsing()) {
    delete _pDatabase;
    _pDatabase = nullptr;
  }
  _bHeaderPending = true;
  return _pDatabase;
}

// ---- the local object list ----------------------------------------------------------------------

void ChunkProcessor::allocLocalObjectList(int n) {
  KESH_ASSERT(n >= 0 && n <= 32767);
  unlinkLocalObjectAll();
  if (n <= 0) return;
  const unsigned int size =
      static_cast<unsigned int>(n) * static_cast<unsigned int>(sizeof(LocalEntry));
  _pLocalObjectList =
      static_cast<LocalEntry*>(KESH_MALLOC(size, "(ChunkProcessor::allocLocalObjectList)"));
  memset(_pLocalObjectList, 0, size);
  _nLocalObjects = n;
}

void ChunkProcessor::unlinkLocalObjectAll() {
  free(_pLocalObjectList);
  _pLocalObjectList = nullptr;
  _nLocalObjects = 0;
}

Object* ChunkProcessor::getLocalObject(int localId) const {
  if (localId < 0 || localId >= _nLocalObjects) {
    diagnosis(kesh::kERROR, "ChunkProcessor : get-id(%d) is out of range.", localId);
    return nullptr;
  }
  return _pLocalObjectList[localId].pObject;
}

bool ChunkProcessor::setLocalObject(int localId, Object* pObject) {
  if (localId < 0 || localId >= _nLocalObjects) {
    diagnosis(kesh::kERROR, "ChunkProcessor : set-id(%d) is out of range.", localId);
    return false;
  }
  if (_pLocalObjectList[localId].pObject != nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessor : duplicate id(%d)", localId);
    return false;
  }
  _pLocalObjectList[localId].pObject = pObject;
  return true;
}

short ChunkProcessor::getGlobalId(const Object* pObject) const {
  const int id =
      pObject != nullptr && _pDatabase != nullptr ? _pDatabase->getObjectId(pObject) : -1;
  return id >= 0 ? static_cast<short>(localToGlobalId(id)) : 0;
}

Object* ChunkProcessor::getExternalObject(int) const {
  diagnosis(kesh::kWARNING, "getExternalObject : not implemented yet.");
  return nullptr;
}

bool ChunkProcessor::_checkLinkId(int globalId, int& localId) const {
  localId = globalToLocalId(globalId);
  if (localId < 0 || localId >= _nLocalObjects) {
    diagnosis(kesh::kERROR, "ChunkProcessor : get-id(%d) is out of range.", localId);
    return false;
  }
  return true;
}

bool ChunkProcessor::_demandClass(int localId, const ClassObject* pClass) {
  LocalEntry& entry = _pLocalObjectList[localId];
  if (pClass == nullptr) return true;
  if (entry.pRequired == nullptr || pClass->isSubClassOf(entry.pRequired)) {
    entry.pRequired = pClass;
    return true;
  }
  if (entry.pRequired->isSubClassOf(pClass)) return true;
  diagnosis(kesh::kERROR, "ChunkProcessor : object #%d is linked as <%s> and as <%s>.\n", localId,
            entry.pRequired->getClassName(), pClass->getClassName());
  return false;
}

void ChunkProcessor::chainUnresolvedLocalObject(int localId, void** ppFieldStorage, bool bStrong) {
  KESH_ASSERT(_pLocalObjectList != 0);
  KESH_ASSERT(ppFieldStorage != 0);
  KESH_ASSERT(localId >= 0 && localId < _nLocalObjects);
  LocalEntry& entry = _pLocalObjectList[localId];
  *ppFieldStorage = static_cast<void*>(entry.ppChainHead);
  entry.ppChainHead = ppFieldStorage;
  if (bStrong) ++entry.nStrongLinks;
}

bool ChunkProcessor::resolveObjectField(Object* pObject, const ObjectFieldAbstract* pOFA,
                                        int globalId) {
  KESH_ASSERT(pObject != 0);
  KESH_ASSERT(pOFA != 0);
  if (pObject == nullptr || pOFA == nullptr) return false;
  // Releases a link the constructor may have set; a chained slot must start out null.
  if (pOFA->getObject(pObject) != nullptr) pOFA->setObject(pObject, nullptr);
  if (globalId == 0) return true;
  if (isExternalId(globalId)) {
    const int extId = globalToExternalId(globalId);
    if (extId >= getNumImportSymbols() || _pDatabase == nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessor : import id(%d) is out of range.\n", extId);
      return false;
    }
    _pDatabase->appendUnsolvedSymbol(_importList[static_cast<unsigned int>(extId)].get(), pObject,
                                     pOFA);
    return true;
  }
  int localId = 0;
  if (!_checkLinkId(globalId, localId)) return false;
  Object* pTarget = _pLocalObjectList[localId].pObject;
  if (pTarget != nullptr) {
    if (!pOFA->isTypeSafe(pTarget)) {
      diagnosis(kesh::kERROR, "ChunkProcessor : field [%s] cannot link object #%d of class <%s>.\n",
                pOFA->getFieldName(), localId, pTarget->getClassName());
      return false;
    }
    pOFA->setObject(pObject, pTarget);
    return true;
  }
  if (!_demandClass(localId, pOFA->getFieldClass())) return false;
  void** ppSlot = pOFA->getObjectStorage(pObject);
  if (ppSlot == nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessor : field [%s] has no storage.\n", pOFA->getFieldName());
    return false;
  }
  chainUnresolvedLocalObject(localId, ppSlot, pOFA->isStrongLink());
  return true;
}

bool ChunkProcessor::resolveObjectField(Object* pObject, const ObjectArrayFieldAbstract* pOAFA,
                                        int index, int globalId) {
  KESH_ASSERT(pObject != 0);
  KESH_ASSERT(pOAFA != 0);
  if (pObject == nullptr || pOAFA == nullptr) return false;
  if (index < 0 || index >= pOAFA->getArraySize(pObject)) {
    diagnosis(kesh::kERROR, "ChunkProcessor : element %d of [%s] is out of range.\n", index,
              pOAFA->getFieldName());
    return false;
  }
  if (pOAFA->getObjectByIndex(pObject, index) != nullptr)
    pOAFA->setObjectByIndex(pObject, index, nullptr);
  if (globalId == 0) return true;
  if (isExternalId(globalId)) {
    const int extId = globalToExternalId(globalId);
    if (extId >= getNumImportSymbols() || _pDatabase == nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessor : import id(%d) is out of range.\n", extId);
      return false;
    }
    _pDatabase->appendUnsolvedSymbol(_importList[static_cast<unsigned int>(extId)].get(), pObject,
                                     pOAFA, index);
    return true;
  }
  int localId = 0;
  if (!_checkLinkId(globalId, localId)) return false;
  Object* pTarget = _pLocalObjectList[localId].pObject;
  if (pTarget != nullptr) {
    if (!pOAFA->isTypeSafe(pTarget)) {
      diagnosis(kesh::kERROR, "ChunkProcessor : field [%s] cannot link object #%d of class <%s>.\n",
                pOAFA->getFieldName(), localId, pTarget->getClassName());
      return false;
    }
    pOAFA->setObjectByIndex(pObject, index, pTarget);
    return true;
  }
  if (!_demandClass(localId, pOAFA->getFieldClass())) return false;
  void** ppSlot = pOAFA->getObjectStorageByIndex(pObject, index);
  if (ppSlot == nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessor : field [%s] has no storage.\n", pOAFA->getFieldName());
    return false;
  }
  chainUnresolvedLocalObject(localId, ppSlot, pOAFA->isStrongLink());
  return true;
}

bool ChunkProcessor::resolveLocalObjectChain() {
  for (int id = 0; id < _nLocalObjects; ++id) {
    LocalEntry& entry = _pLocalObjectList[id];
    if (entry.pObject == nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessor : local object #%d missing.\n", id);
      return false;
    }
    if (entry.pRequired != nullptr && !entry.pObject->isSubClassOf(entry.pRequired)) {
      diagnosis(kesh::kERROR, "ChunkProcessor : object #%d of class <%s> is linked as <%s>.\n", id,
                entry.pObject->getClassName(), entry.pRequired->getClassName());
      return false;
    }
    void** ppSlot = entry.ppChainHead;
    entry.ppChainHead = nullptr;
    while (ppSlot != nullptr) {
      void** ppNext = static_cast<void**>(*ppSlot);
      *ppSlot = static_cast<void*>(entry.pObject);
      ppSlot = ppNext;
    }
    for (; entry.nStrongLinks > 0; --entry.nStrongLinks) entry.pObject->link();
  }
  return true;
}

void ChunkProcessor::dropLocalObjectChains() {
  for (int id = 0; id < _nLocalObjects; ++id) {
    LocalEntry& entry = _pLocalObjectList[id];
    void** ppSlot = entry.ppChainHead;
    entry.ppChainHead = nullptr;
    entry.nStrongLinks = 0;
    while (ppSlot != nullptr) {
      void** ppNext = static_cast<void**>(*ppSlot);
      *ppSlot = nullptr;
      ppSlot = ppNext;
    }
  }
}

void ChunkProcessor::_clearLocalObjectLinks() {
  // Every link target is an object of this read, which the database still holds: clearing the
  // links releases no object, and afterwards no cycle of counted links keeps any of them alive.
  for (int id = 0; id < _nLocalObjects; ++id) {
    Object* pObject = _pLocalObjectList[id].pObject;
    if (pObject == nullptr) continue;
    for (const ClassObject* pClass = pObject->getRTTI(); pClass != nullptr;
         pClass = pClass->getSuperClass()) {
      for (const FieldObject* pField = pClass->getFirstField(); pField != nullptr;
           pField = pField->getNextField()) {
        const FIELD_KIND kind = getFieldKind(pField);
        if (kind == kFIELD_OBJECT) {
          static_cast<const ObjectFieldAbstract*>(pField)->setObject(pObject, nullptr);
        } else if (kind == kFIELD_OBJECT_ARRAY) {
          static_cast<const ObjectArrayFieldAbstract*>(pField)->setArraySize(pObject, 0);
        }
      }
    }
  }
}

// ---- symbol lists -------------------------------------------------------------------------------

void ChunkProcessor::appendExportSymbol(const char* symbol, int localId) {
  SymbolEntry& entry = _exportList[_exportList.getSize()];
  entry.symbol.set(symbol);
  entry.localId = localId;
}

bool ChunkProcessor::registExportList() {
  for (unsigned int i = 0; i < _exportList.getSize(); ++i) {
    const SymbolEntry& entry = _exportList[i];
    Object* pObject = entry.localId >= 0 && entry.localId < _nLocalObjects
                          ? _pLocalObjectList[entry.localId].pObject
                          : nullptr;
    if (pObject == nullptr || _pDatabase == nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessor : export [%s] names no object (local id %d).\n",
                entry.symbol.get(), entry.localId);
      return false;
    }
    _pDatabase->setExportSymbol(pObject, entry.symbol.get());
  }
  return true;
}

void ChunkProcessor::appendImportSymbol(const char* symbol, int extId) {
  KESH_ASSERT(extId >= 0);
  if (extId < 0) return;
  _importList[static_cast<unsigned int>(extId)].set(symbol);
}

const char* ChunkProcessor::getImportSymbol(int extId) const {
  KESH_ASSERT(extId >= 0);
  KESH_ASSERT(extId < (int)_importList.getSize());
  return _importList[static_cast<unsigned int>(extId)].get();
}

}  // namespace torvane
