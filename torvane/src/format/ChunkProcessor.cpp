// ChunkProcessor.cpp - the format-independent part of writing and reading a stream: hook order,
// field dispatch, the local object list with its forward-link chains, and the symbol lists.
#include <torvane/ChunkProcessor.h>

#include <keshbase/DiagnosisScope.h>

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/PrimitiveFieldAbstract.h>


namespace torvane {

namespace {

// Gives "" for a null class or a nameless one, so the %s of a report never receives null.
const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}

// The next report of a walk that reports nothing more.
const unsigned long long kNoProgress = ~0ULL;
// The most reports on the way of a walk, the final one not counted.
const unsigned long long kProgressReports = 100;

}  // namespace

// Reports then name "ChunkProcessor" and print class names as <name>.
ChunkProcessor::ChunkProcessor() : ChunkProcessor(ReaderVoice{"ChunkProcessor", "<", ">"}) {}

ChunkProcessor::ChunkProcessor(const ReaderVoice& voice)
    : _pCurrentObject(nullptr),
      _pCurrentField(nullptr),
      _pCurrentEntry(nullptr),
      _nCurrentStorageSize(0),
      _pStream(nullptr),
      _pDatabase(nullptr),
      _pOperator(nullptr),
      _breakOnHeader(false),
      _bHeaderPending(false),
      _bWriteAbandoned(false),
      _pLocalObjectList(nullptr),
      _nLocalObjects(0),
      _nStreamSizeHint(0),
      _voice(voice),
      _pLastCreatedClass(nullptr),
      _pProgressCallback(nullptr),
      _pProgressContext(nullptr),
      _nProgressNext(kNoProgress),
      _nProgressTotal(0),
      _nProgressStep(1),
      _bProgressSaving(false),
      _bProgressCancelled(false) {}

ChunkProcessor::~ChunkProcessor() {
  // Chained slots hold the addresses of other slots, not objects, so they are emptied before the
  // list is freed.
  _dropLocalObjectChains();
  unlinkLocalObjectAll();
}

void ChunkProcessor::hintStreamSize(unsigned int size) { _nStreamSizeHint = size; }

int ChunkProcessor::localToGlobalId(int localId) {
  // Valid local ids 0..kMaxLocalId are shifted by kFirstObjectId (local 0 becomes kFirstObjectId);
  // an out-of-range id gives 0, the id _bindLink takes as a null link.
  if (localId < 0 || localId > ObjectStreamFormat::kMaxLocalId) {
    diagnosis(kesh::kERROR, "localID was overflow.");
    return 0;
  }
  return localId + ObjectStreamFormat::kFirstObjectId;
}

// ---- progress -----------------------------------------------------------------------------------

void ChunkProcessor::setProgressCallback(ProgressCallback pCallback, void* pContext) {
  _pProgressCallback = pCallback;
  _pProgressContext = pContext;
}

// Arms a walk over `total` objects; without a callback it stays silent.
void ChunkProcessor::_startProgress(unsigned long long total, bool bSaving) {
  _bProgressSaving = bSaving;
  _nProgressTotal = total;
  // ceil(total / 100) objects a step: at most 100 reports before the final one.
  _nProgressStep = total > kProgressReports ? (total + kProgressReports - 1) / kProgressReports : 1;
  // The first report is due at 0, when the walk's first object comes up.
  _nProgressNext = _pProgressCallback != nullptr ? 0 : kNoProgress;
}

bool ChunkProcessor::_reportProgress(unsigned long long done) {
  if (_nProgressNext == kNoProgress) return true;
  // done is clamped to the total, so a report never exceeds 100%.
  if (done > _nProgressTotal) done = _nProgressTotal;
  // Past the final report nothing more is due.
  _nProgressNext = done >= _nProgressTotal ? kNoProgress : done + _nProgressStep;
  // A false answer from the callback marks the walk cancelled, stops all further reports, warns
  // and returns false; write and parse then discard the work.
  if (_pProgressCallback(_pProgressContext, done, _nProgressTotal, _bProgressSaving)) return true;
  _bProgressCancelled = true;
  _nProgressNext = kNoProgress;
  diagnosis(kesh::kWARNING, _bProgressSaving
                                ? "ChunkProcessor : the program cancelled the write; nothing written.\n"
                                : "ChunkProcessor : the program cancelled the read; nothing kept.\n");
  return false;
}

// ---- writing ------------------------------------------------------------------------------------

bool ChunkProcessor::write(Stream* pStream, ObjectDatabase* pDatabase) {
  kesh::DiagnosisScope scope;  // one operation: repeated diagnoses are counted, not printed
  // Null arguments return false before any member is set.
  if (pStream == nullptr || pDatabase == nullptr) return false;
  const int n = pDatabase->getNumObjects();
  if (n > getMaxObjects()) {
    // More objects than the format's global ids reach: refused before anything is written.
    diagnosis(kesh::kERROR, "localID was overflow.");
    dprintf(3, "ChunkProcessor : %d objects are more than one stream can address.\n", n);
    return false;
  }
  // Kept in members for the hooks of the pass and cleared after the last pass.
  _pStream = pStream;
  _pDatabase = pDatabase;
  _bProgressCancelled = false;
  // A repeated write (another form) reports only beyond what the first pass reported.
  _startProgress(static_cast<unsigned long long>(n), true);
  bool bWritten = false;
  // A pass is repeated only while it fails, was not cancelled, and repeatWriting agrees; the
  // default repeatWriting answers false, so one pass is made.
  do {
    bWritten = _writeOnce();
  } while (!bWritten && !_bProgressCancelled && repeatWriting());
  // The current object, field, entry, stream and database are cleared so that nothing points at
  // this write's data afterwards.
  _nProgressNext = kNoProgress;
  _pCurrentObject = nullptr;
  _pCurrentField = nullptr;
  _pCurrentEntry = nullptr;
  _pStream = nullptr;
  _pDatabase = nullptr;
  return bWritten;
}

// Hook order of one pass: preWriting; for each object, preSerialize, writeObjectBegin with its
// global id, then writeFieldBegin, one value writer and writeFieldEnd per plan entry, and
// writeObjectEnd; last, postWriting, whose answer is the pass's result.
bool ChunkProcessor::_writeOnce() {
  ObjectDatabase* pDatabase = _pDatabase;
  const int n = pDatabase->getNumObjects();
  _bWriteAbandoned = false;
  preWriting();
  // Objects without a class get an empty plan and are written as a begin and an end only.
  static const FieldPlan kNoFields;
  const ClassObject* pLastClass = nullptr;
  const FieldPlan* pPlan = &kNoFields;
  for (int id = 0; id < n; ++id) {
    // A cancel stops the walk, but postWriting still runs.
    if (!reportProgress(static_cast<unsigned long long>(id))) break;
    Object* pObject = pDatabase->getObject(id);
    _pCurrentObject = pObject;
    pObject->preSerialize();
    // Once the pass is abandoned, the current object's begin is never written.
    if (_bWriteAbandoned) break;
    // n was checked against the format's ids.
    writeObjectBegin(id + ObjectStreamFormat::kFirstObjectId);
    // The plan is looked up only when the class changes, so a run of one class reuses it.
    if (pObject->getRTTI() != pLastClass) {
      pLastClass = pObject->getRTTI();
      pPlan = pLastClass != nullptr ? &pLastClass->getFieldPlan() : &kNoFields;
    }
    for (const FieldPlan::Entry& entry : *pPlan) {
      _pCurrentEntry = &entry;
      _pCurrentField = const_cast<FieldObject*>(entry.pField);
      // The storage size is cached for the field's write hooks.
      _nCurrentStorageSize = entry.storageSize;
      writeFieldBegin();
      // Any kind other than the first three goes to writeObjectArray.
      switch (entry.kind) {
        case FieldPlan::kFIELD_PRIMITIVE:
          writePrimitiveValue();
          break;
        case FieldPlan::kFIELD_OBJECT:
          writeObjectValue();
          break;
        case FieldPlan::kFIELD_ARRAY:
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
  // The final report; a cancel there still leaves the stream unwritten (postWriting asks).
  if (!_bWriteAbandoned && !_bProgressCancelled) reportProgress(static_cast<unsigned long long>(n));
  return postWriting();
}

int ChunkProcessor::getMaxObjects() const { return ObjectStreamFormat::kMaxObjects; }

bool ChunkProcessor::repeatWriting() { return false; }

// ---- reading ------------------------------------------------------------------------------------

ObjectDatabase* ChunkProcessor::parse(Stream* pStream) {
  kesh::DiagnosisScope scope;  // one operation: repeated diagnoses are counted, not printed
  _breakOnHeader = false;
  _pLastCreatedClass = nullptr;
  bool bRead = false;
  _bProgressCancelled = false;
  // A fresh read creates its own database. A read after parseHeaderOnly continues on that call's
  // database and stream and skips preParsing.
  if (!_bHeaderPending) {
    _nProgressNext = kNoProgress;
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
  // The final report, while a cancel can still undo the read.
  if (bRead && !reportProgress(static_cast<unsigned long long>(_nLocalObjects))) bRead = false;
  _nProgressNext = kNoProgress;
  if (!bRead) {
    // Links are cleared before the database is deleted; the database holds the only link to each
    // read object.
    releaseReadObjects();
    delete _pDatabase;
    _pDatabase = nullptr;
  } else if (_nLocalObjects > 0 && _pLocalObjectList[0].pObject == nullptr) {
    // A reader that leaves out objects of unknown classes may lose the first one, the root its
    // writer saved: the database's object 0 would then be another object.
    diagnosis(kesh::kERROR, "ChunkProcessor : the stream's first object was left out; the read "
                            "database has no root.\n");
    _pDatabase->setRootLeftOut();
  }
  // Cleared on every outcome, so the next parse starts fresh.
  _bHeaderPending = false;
  postParsing();
  unlinkLocalObjectAll();
  _exportList.setSize(0);
  _importList.setSize(0);

  ObjectDatabase* pDatabase = _pDatabase;
  if (pDatabase != nullptr && pDatabase->getNumObjects() > 0) {
    const int kAhead = 8;
    const int nObjects = pDatabase->getNumObjects();
    // Object 0 is skipped. A count of 1 is taken to mean that only the database links the object;
    // objects are prefetched 8 ahead.
    for (int id = 1; id < nObjects; ++id) {
      if (id + kAhead < nObjects) __builtin_prefetch(pDatabase->getObject(id + kAhead));
      const Object* pObject = pDatabase->getObject(id);
      KESH_ASSERT(pObject);
      if (pObject->getLinkCount() == 1) {
        diagnosis(kesh::kWARNING, "* %p <%s> : no strong link to this object.\n",
                  static_cast<const void*>(pObject),
                  pObject->getClassName() != nullptr ? pObject->getClassName() : "");
      }
    }
  }
  // The database now belongs to the caller, and the processor keeps no pointer to it.
  _pDatabase = nullptr;
  _pStream = nullptr;
  return pDatabase;
}

ObjectDatabase* ChunkProcessor::parseHeaderOnly(Stream* pStream) {
  kesh::DiagnosisScope scope;  // one operation: repeated diagnoses are counted, not printed
  KESH_ASSERT(!_breakOnHeader);
  // Refuses a second header-only read while one is pending.
  if (_breakOnHeader || _bHeaderPending) {
    diagnosis(kesh::kERROR, "ChunkProcessor : a header-only read is already pending.\n");
    return nullptr;
  }
  // Tells doParsing to stop after the header.
  _breakOnHeader = true;
  _bHeaderPending = false;
  _pStream = pStream;
  _pDatabase = KESH_NEW("(ObjectDatabase by ChunkProcessor)") ObjectDatabase;
  _bProgressCancelled = false;
  // A header-only read reports no progress.
  _nProgressNext = kNoProgress;
  preParsing();
  if (!doParsing()) {
    releaseReadObjects();
    delete _pDatabase;
    _pDatabase = nullptr;
  }
  // Set even on failure: the following parse then finds _pDatabase null and reports that the
  // header could not be read.
  _bHeaderPending = true;
  return _pDatabase;
}

// ---- the local object list ----------------------------------------------------------------------

void ChunkProcessor::allocLocalObjectList(int n) {
  // Frees any previous list first; an n of 0 or below leaves the list empty.
  KESH_ASSERT(n >= 0 && n <= getLocalListCapacity());
  unlinkLocalObjectAll();
  if (n <= 0) return;
  const size_t size = static_cast<size_t>(n) * sizeof(LocalEntry);
  _pLocalObjectList =
      static_cast<LocalEntry*>(KESH_MALLOC(size, "(ChunkProcessor::allocLocalObjectList)"));
  // Zeroed entries mean no object, no class, no required class, an empty chain and zero counts.
  memset(_pLocalObjectList, 0, size);
  _nLocalObjects = n;
  // A read's objects are those of its list; its reader reports from here on.
  _startProgress(static_cast<unsigned long long>(n), false);
}

int ChunkProcessor::getLocalListCapacity() {
  // The platform's blocks are sized by 32 bits; the largest an Extensible takes is 0xFFFFEFFF.
  return static_cast<int>(0xFFFFEFFFu / sizeof(LocalEntry));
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
  // Each local id is filled at most once; a second record with the same id is refused.
  if (_pLocalObjectList[localId].pObject != nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessor : duplicate id(%d)", localId);
    return false;
  }
  _pLocalObjectList[localId].pObject = pObject;
  // The class is recorded when the id is filled; binding compares against it instead of asking the
  // object.
  _pLocalObjectList[localId].pClass = pObject != nullptr ? pObject->getRTTI() : nullptr;
  return true;
}

int ChunkProcessor::getGlobalId(const Object* pObject) const {
  const int id =
      pObject != nullptr && _pDatabase != nullptr ? _pDatabase->getObjectId(pObject) : -1;
  // Writing: the database index plus kFirstObjectId; a null object, a missing database or an index
  // beyond kMaxWideLocalId gives 0, a null link.
  return id >= 0 && id <= ObjectStreamFormat::kMaxWideLocalId
             ? id + ObjectStreamFormat::kFirstObjectId
             : 0;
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

// Keeps the most specific class asked of a target that is not bound yet. A first demand sets it, a
// subclass narrows it, and a superclass of it is accepted unchanged. For example, Base then
// Derived leaves Derived, and a later Base keeps Derived; an unrelated class fails.
bool ChunkProcessor::_demandClass(int localId, const ClassObject* pClass) {
  LocalEntry& entry = _pLocalObjectList[localId];
  if (pClass == nullptr || entry.pRequired == pClass) return true;
  if (entry.pRequired == nullptr || pClass->isSubClassOf(entry.pRequired)) {
    entry.pRequired = pClass;
    return true;
  }
  if (entry.pRequired->isSubClassOf(pClass)) return true;
  diagnosis(kesh::kERROR, "ChunkProcessor : object #%d is linked as <%s> and as <%s>.\n", localId,
            entry.pRequired->getClassName(), pClass->getClassName());
  return false;
}

// Pushes the slot onto the target's chain. The slot stores the old head and becomes the head: for
// slots A then B, the head is B, B holds &A and A holds null.
void ChunkProcessor::chainUnresolvedLocalObject(int localId, void** ppFieldStorage, bool bStrong) {
  KESH_ASSERT(_pLocalObjectList != 0);
  KESH_ASSERT(ppFieldStorage != 0);
  KESH_ASSERT(localId >= 0 && localId < _nLocalObjects);
  LocalEntry& entry = _pLocalObjectList[localId];
  *ppFieldStorage = static_cast<void*>(entry.ppChainHead);
  entry.ppChainHead = ppFieldStorage;
  // Strong links are counted here and applied as link() calls once the chain is resolved.
  if (bStrong) ++entry.nStrongLinks;
}

bool ChunkProcessor::resolveObjectField(Object* pObject, const ObjectFieldAbstract* pOFA,
                                        int globalId) {
  KESH_ASSERT(pObject != 0);
  KESH_ASSERT(pOFA != 0);
  if (pObject == nullptr || pOFA == nullptr) return false;
  // Binds at once with no holder limit: a counted link is taken immediately, not deferred.
  return _bindLink(pObject, pOFA, nullptr, 0, pOFA->getFieldClass(), pOFA->isStrongLink(),
                   globalId, false, -1);
}

bool ChunkProcessor::resolveObjectField(Object* pObject, const ObjectArrayFieldAbstract* pOAFA,
                                        int index, int globalId) {
  KESH_ASSERT(pObject != 0);
  KESH_ASSERT(pOAFA != 0);
  if (pObject == nullptr || pOAFA == nullptr) return false;
  // Indexes outside the array's current size are refused before any slot is touched.
  if (index < 0 || index >= pOAFA->getArraySize(pObject)) {
    diagnosis(kesh::kERROR, "ChunkProcessor : element %d of [%s] is out of range.\n", index,
              pOAFA->getFieldName());
    return false;
  }
  return _bindLink(pObject, nullptr, pOAFA, index, pOAFA->getFieldClass(), pOAFA->isStrongLink(),
                   globalId, false, -1);
}

bool ChunkProcessor::bindLink(Object* pObject, const FieldPlan::Entry& entry, int index,
                              int globalId, int holderId) {
  KESH_ASSERT(pObject != 0);
  KESH_ASSERT(entry.pLink != 0 || entry.pLinkArray != 0);
  if (pObject == nullptr || (entry.pLink == nullptr && entry.pLinkArray == nullptr)) return false;
  // Plan-entry binding defers counted links and treats targets after holderId as forward links.
  return _bindLink(pObject, entry.pLink, entry.pLinkArray, index, entry.pLinkClass,
                   entry.bCountedLink, globalId, true, holderId);
}

bool ChunkProcessor::bindLinks(const PendingLink* pLinks, unsigned int n) {
  for (unsigned int k = 0; k < n; ++k) {
    const PendingLink& link = pLinks[k];
    const FieldPlan::Entry& entry = *link.pEntry;
    KESH_ASSERT(link.pObject != 0);
    KESH_ASSERT(entry.pLink != 0 || entry.pLinkArray != 0);
    // The common cases first, as _bindLink does them: an empty slot taken while reading, and a
    // null link or a local target of the field's own class. Everything else (imports, bad ids,
    // other classes, slots to ask for or to release) takes the general path.
    void** ppSlot = link.ppSlot;
    const int localId = globalToLocalId(link.globalId);
    const ClassObject* pFieldClass = entry.pLinkClass;
    if (link.pObject != nullptr && ppSlot != nullptr && *ppSlot == nullptr &&
        pFieldClass != nullptr) {
      // A null link leaves the empty slot as it is.
      if (link.globalId == 0) continue;
      if (link.globalId > 0 && localId >= 0 && localId < _nLocalObjects) {
        LocalEntry& target = _pLocalObjectList[localId];
        // The target's record lies at or before the holder's, or no holder is given.
        const bool bBackward = link.holderId < 0 || localId <= link.holderId;
        // Only an exact class match is bound here; a subclass takes the general path for its
        // check.
        if (bBackward && target.pObject != nullptr && target.pClass == pFieldClass) {
          *ppSlot = static_cast<void*>(target.pObject);
          if (entry.bCountedLink) ++target.nDeferredLinks;
          continue;
        }
        // A forward or missing target whose required class is already the field's class is chained
        // inline, as chainUnresolvedLocalObject does.
        if ((!bBackward || target.pObject == nullptr) && target.pRequired == pFieldClass) {
          *ppSlot = static_cast<void*>(target.ppChainHead);
          target.ppChainHead = ppSlot;
          if (entry.bCountedLink) ++target.nStrongLinks;
          continue;
        }
      }
    }
    // The first failure returns false; links bound before it stay bound.
    if (link.pObject == nullptr || (entry.pLink == nullptr && entry.pLinkArray == nullptr) ||
        !_bindLink(link.pObject, entry.pLink, entry.pLinkArray, link.index, pFieldClass,
                   entry.bCountedLink, link.globalId, true, link.holderId, ppSlot)) {
      return false;
    }
  }
  return true;
}

bool ChunkProcessor::_bindLink(Object* pObject, const ObjectFieldAbstract* pOFA,
                               const ObjectArrayFieldAbstract* pOAFA, int index,
                               const ClassObject* pFieldClass, bool bCounted, int globalId,
                               bool bDefer, int holderId, void** ppKnownSlot) {
  const FieldObject* pField = pOFA != nullptr ? static_cast<const FieldObject*>(pOFA) : pOAFA;
  // The caller's known slot takes precedence over asking the field for its storage.
  void** ppSlot = ppKnownSlot != nullptr ? ppKnownSlot
                  : pOFA != nullptr      ? pOFA->getObjectStorage(pObject)
                                         : pOAFA->getObjectStorageByIndex(pObject, index);
  // Releases a link the constructor may have set; a chained slot must start out null.
  if (ppSlot == nullptr || *ppSlot != nullptr) {
    if (pOFA != nullptr) {
      if (pOFA->getObject(pObject) != nullptr) pOFA->setObject(pObject, nullptr);
    } else if (pOAFA->getObjectByIndex(pObject, index) != nullptr) {
      pOAFA->setObjectByIndex(pObject, index, nullptr);
    }
  }
  // A null link is complete once the old value is released.
  if (globalId == 0) return true;
  // Import links are recorded in the database as unsolved symbols, to be bound by name later.
  if (isExternalId(globalId)) {
    const int extId = globalToExternalId(globalId);
    if (extId >= getNumImportSymbols() || _pDatabase == nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessor : import id(%d) is out of range.\n", extId);
      return false;
    }
    const char* symbol = _importList[static_cast<unsigned int>(extId)].get();
    if (pOFA != nullptr) {
      _pDatabase->appendUnsolvedSymbol(symbol, pObject, pOFA);
    } else {
      _pDatabase->appendUnsolvedSymbol(symbol, pObject, pOAFA, index);
    }
    return true;
  }
  int localId = 0;
  if (!_checkLinkId(globalId, localId)) return false;
  LocalEntry& target = _pLocalObjectList[localId];
  // A target after the holder is treated as not yet there even when it exists, so it goes on the
  // chain.
  Object* pTarget = holderId < 0 || localId <= holderId ? target.pObject : nullptr;
  if (pTarget != nullptr) {
    const ClassObject* pClass = target.pClass;
    if (pFieldClass == nullptr || pClass == nullptr ||
        (pClass != pFieldClass && !pClass->isSubClassOf(pFieldClass))) {
      diagnosis(kesh::kERROR, "ChunkProcessor : field [%s] cannot link object #%d of class <%s>.\n",
                pField->getFieldName(), localId, pTarget->getClassName());
      return false;
    }
    if (ppSlot != nullptr) {
      // The slot is empty and the target of the field's class: storing it is what the field's
      // setter would do.
      *ppSlot = static_cast<void*>(pTarget);
      // A deferred count is applied in resolveLocalObjectChain, otherwise link() is called at
      // once.
      if (bCounted) {
        if (bDefer) {
          ++target.nDeferredLinks;
        } else {
          pTarget->link();
        }
      }
    } else if (pOFA != nullptr) {
      pOFA->setObject(pObject, pTarget);
    } else {
      pOAFA->setObjectByIndex(pObject, index, pTarget);
    }
    return true;
  }
  // A target not created yet must still accept the field's class.
  if (pFieldClass != target.pRequired && !_demandClass(localId, pFieldClass)) return false;
  if (ppSlot == nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessor : field [%s] has no storage.\n", pField->getFieldName());
    return false;
  }
  chainUnresolvedLocalObject(localId, ppSlot, bCounted);
  return true;
}

bool ChunkProcessor::resolveLocalObjectChain() {
  // The chains run through slots all over the objects: the first slot and the object of an
  // entry are fetched 2 * kAhead entries ahead, the second slot (whose address the first holds)
  // kAhead entries ahead, while this entry is worked on.
  const int kAhead = 8;
  // Every entry must hold an object and satisfy its required class; any slot on its chain then
  // receives the object, and its counted links are applied.
  for (int id = 0; id < _nLocalObjects; ++id) {
    if (id + 2 * kAhead < _nLocalObjects) {
      const LocalEntry& ahead = _pLocalObjectList[id + 2 * kAhead];
      if (ahead.ppChainHead != nullptr) __builtin_prefetch(ahead.ppChainHead, 1);
      if (ahead.pObject != nullptr) __builtin_prefetch(ahead.pObject, 1);
    }
    if (id + kAhead < _nLocalObjects) {
      void** ppHead = _pLocalObjectList[id + kAhead].ppChainHead;
      if (ppHead != nullptr && *ppHead != nullptr) __builtin_prefetch(*ppHead, 1);
    }
    LocalEntry& entry = _pLocalObjectList[id];
    if (entry.pObject == nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessor : local object #%d missing.\n", id);
      return false;
    }
    if (entry.pRequired != nullptr && entry.pRequired != entry.pClass &&
        (entry.pClass == nullptr || !entry.pClass->isSubClassOf(entry.pRequired))) {
      diagnosis(kesh::kERROR, "ChunkProcessor : object #%d of class <%s> is linked as <%s>.\n", id,
                entry.pObject->getClassName(), entry.pRequired->getClassName());
      return false;
    }
    void** ppSlot = entry.ppChainHead;
    entry.ppChainHead = nullptr;
    while (ppSlot != nullptr) {
      // The next slot's address is read before this slot is overwritten with the object.
      void** ppNext = static_cast<void**>(*ppSlot);
      *ppSlot = static_cast<void*>(entry.pObject);
      ppSlot = ppNext;
    }
    // Both counts are zeroed before linking, so a second call adds no links.
    const int nLinks = entry.nStrongLinks + entry.nDeferredLinks;
    entry.nStrongLinks = 0;
    entry.nDeferredLinks = 0;
    for (int k = 0; k < nLinks; ++k) entry.pObject->link();
  }
  return true;
}

// Empties every chained slot and zeroes the strong counts; deferred counts are left for
// releaseReadObjects.
void ChunkProcessor::_dropLocalObjectChains() {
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

// ---- the steps every reader shares --------------------------------------------------------------

Object* ChunkProcessor::createReadObject(const ClassObject* pClass, int recordIndex) {
  KESH_ASSERT(pClass != 0);
  if (pClass == nullptr) return nullptr;
  // Records of one class usually follow each other: a class is asked once a run.
  if (pClass != _pLastCreatedClass && !pClass->isConcrete()) {
    diagnosis(kesh::kERROR, "%s : object #%d of abstract class %s%s%s.\n", _voice.pName,
              recordIndex, _voice.pOpen, nameOf(pClass), _voice.pClose);
    return nullptr;
  }
  _pLastCreatedClass = pClass;
  Object* pObject = pClass->_create(__FILE__, __LINE__);
  if (pObject == nullptr) {
    diagnosis(kesh::kERROR, "%s : class %s%s%s created no object.\n", _voice.pName, _voice.pOpen,
              nameOf(pClass), _voice.pClose);
  }
  return pObject;
}

bool ChunkProcessor::adoptReadObject(Object* pObject, int localId) {
  // The database's link is the only one from here on: it destroys the object on failure.
  if (!_pDatabase->addCreatedObject(pObject)) {
    pObject->unlink();
    return false;
  }
  pObject->unlink();
  // When the id is refused, the object stays in the database but is not listed.
  return setLocalObject(localId, pObject);
}

Object* ChunkProcessor::createLocalObject(const ClassObject* pClass, int localId, int recordIndex) {
  Object* pObject = createReadObject(pClass, recordIndex);
  return pObject != nullptr && adoptReadObject(pObject, localId) ? pObject : nullptr;
}

bool ChunkProcessor::acceptLocalObjects() {
  // The objects were last touched while their records were read: each one is fetched a few
  // entries ahead, so that the loads overlap.
  const int kAhead = 8;
  const ClassObject* pLastClass = nullptr;
  int version = 0;
  // Objects left out are skipped, and the version is looked up once per run of one class; the
  // first refusal fails the read.
  for (int id = 0; id < _nLocalObjects; ++id) {
    if (id + kAhead < _nLocalObjects) __builtin_prefetch(_pLocalObjectList[id + kAhead].pObject);
    const LocalEntry& entry = _pLocalObjectList[id];
    if (entry.pObject == nullptr) continue;
    if (entry.pClass != pLastClass) {
      pLastClass = entry.pClass;
      version = libraryVersionOf(pLastClass);
    }
    if (!entry.pObject->postDeserialize(version)) {
      diagnosis(kesh::kERROR, "postDeserialize rejected by %s.\n", nameOf(pLastClass));
      diagnosis(kesh::kERROR,
                "%s : object %d %s%s%s refused the values read (its postDeserialize(%d) answered "
                "false); the read fails",
                _voice.pName, id + ObjectStreamFormat::kFirstObjectId, _voice.pOpen,
                nameOf(pLastClass), _voice.pClose, version);
      return false;
    }
  }
  return true;
}

void ChunkProcessor::explainLibraryRefusal(const char* name, int version,
                                           const LibraryBase* pLibrary) const {
  if (pLibrary == nullptr) {
    diagnosis(kesh::kERROR,
              "%s : library <%s> (version %d when written) is not registered in this program; "
              "load the plug-in or link the code that registers it before reading",
              _voice.pName, name, version);
  } else {
    diagnosis(kesh::kERROR,
              "%s : this program has library <%s> version %d, which does not read what its "
              "version %d wrote",
              _voice.pName, name, pLibrary->getVersion(), version);
  }
}

void ChunkProcessor::releaseReadObjects() {
  // A chained slot holds the next slot's address, not an object: the chains go first.
  _dropLocalObjectChains();
  // Every link target is an object of this read, which the database still holds: emptying the
  // links releases no object, and afterwards no cycle of counted links keeps any of them alive.
  for (int id = 0; id < _nLocalObjects; ++id) {
    LocalEntry& entry = _pLocalObjectList[id];
    // Deferred counts become real links, so clearing the fields below releases as many links as
    // the fields hold.
    for (; entry.nDeferredLinks > 0; --entry.nDeferredLinks) entry.pObject->link();
  }
  for (int id = 0; id < _nLocalObjects; ++id) {
    Object* pObject = _pLocalObjectList[id].pObject;
    if (pObject != nullptr) clearLinksOf(pObject);
  }
  unlinkLocalObjectAll();
}

void ChunkProcessor::clearLinksOf(Object* pObject) {
  // Single links are set to null through their setter, and link arrays are emptied to size 0.
  const FieldPlan& plan = pObject->getRTTI()->getFieldPlan();
  for (unsigned int k = 0; k < plan.getLinkCount(); ++k) {
    const FieldPlan::Entry& entry = plan.getLink(k);
    if (entry.pLink != nullptr) {
      entry.pLink->setObject(pObject, nullptr);
    } else {
      entry.pLinkArray->setArraySize(pObject, 0);
    }
  }
}

// ---- symbol lists -------------------------------------------------------------------------------

void ChunkProcessor::appendExportSymbol(const char* symbol, int localId) {
  // Writes the entry at index getSize(), the next free position.
  SymbolEntry& entry = _exportList[_exportList.getSize()];
  entry.symbol.set(symbol);
  entry.localId = localId;
}

int ChunkProcessor::libraryVersionOf(const ClassObject* pClass) const {
  const LibraryBase* pLibrary = pClass != nullptr ? pClass->getLibrary() : nullptr;
  if (pLibrary == nullptr) return 0;
  const ObjectDatabase* pDatabase = getObjectDatabase();
  for (int i = 0; i < pDatabase->getNumLibraries(); ++i) {
    // A library recorded in the database answers with the version it had when written; otherwise
    // the program's version is used, and 0 for a class without a library.
    if (pDatabase->getLibrary(i) == pLibrary) return pDatabase->getLocalLibraryVersion(pLibrary);
  }
  return pLibrary->getVersion();
}

bool ChunkProcessor::registExportList() {
  for (unsigned int i = 0; i < _exportList.getSize(); ++i) {
    const SymbolEntry& entry = _exportList[i];
    // Each export must name a listed local object that was created.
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
  // Stored at its own index; ids need not arrive in order.
  _importList[static_cast<unsigned int>(extId)].set(symbol);
}

const char* ChunkProcessor::getImportSymbol(int extId) const {
  KESH_ASSERT(extId >= 0);
  KESH_ASSERT(extId < (int)_importList.getSize());
  return _importList[static_cast<unsigned int>(extId)].get();
}

}  // namespace torvane
