// ChunkProcessorBinaryReader.cpp - the reading half of the binary object-stream format: the
// payload taken into memory and checked, one reader per header section, schema matching by name
// against the field plans of the running classes, and the objects with their links.
#include <torvane/ChunkProcessorBinary.h>

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/FieldPlan.h>
#include <torvane/LibraryBase.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/PrimitiveOperatorLE.h>
#include <torvane/Stream.h>

#include "format/BinaryLayout.h"

#include <algorithm>
#include <typeinfo>

namespace torvane {

using binarylayout::nameOf;

namespace {

// First chunk of a payload read from a stream of unknown size; each next chunk doubles.
const unsigned int kFirstChunk = 64 * 1024;

// Links read are bound in batches of about this many: the stream's object-table entries they
// need are fetched while the following records are read, so that the lookups overlap instead of
// each waiting for memory in turn.
const unsigned int kLinkBatch = 64;

// The byte a zero-length payload window points to.
const unsigned char kEmptyPayload[1] = {0};

// Sizes an array member to the element count read for it. The count must fit the field's
// recorded bytes at `width` bytes an element, so that a forged count never allocates more than
// the stream holds, and the member must take it; otherwise a report at error level and false.
template <class ArrayField>
bool sizeArray(const ArrayField* pArray, Object* pObject, int n, unsigned int size, unsigned int width,
               const char* unit) {
  // The recorded size includes the 4-byte count itself, so only size - 4 bytes can hold elements;
  // testing size < 4 first keeps that subtraction from wrapping. For example, with size 12 and
  // width 4, (12 - 4) / 4 = 2, so a count of 3 is refused before any allocation.
  if (n < 0 || size < 4 || static_cast<unsigned int>(n) > (size - 4) / width) {
    kesh::Platform::diagnosis(kesh::kERROR, "ChunkProcessorBinary : array [%s] of %d %s in %u bytes.\n",
                              nameOf(pArray), n, unit, size);
    return false;
  }
  // The member may not take the count asked for, so its size is read back and compared rather than
  // assumed.
  pArray->setArraySize(pObject, n);
  if (pArray->getArraySize(pObject) != n) {
    kesh::Platform::diagnosis(kesh::kERROR, "ChunkProcessorBinary : array [%s] refused %d elements.\n",
                              nameOf(pArray), n);
    return false;
  }
  return true;
}

}  // namespace

// Drops whatever a previous read left behind (operator, payload copy, class and field tables)
// before the new stream's magic is looked at.
void ChunkProcessorBinary::preParsing() {
  delete getPrimitiveOperator();
  setPrimitiveOperator(nullptr);
  free(_pPayload);
  _pPayload = nullptr;
  _pPayloadData = nullptr;
  _bInMemory = false;
  _classTags.setSize(0);
  _fieldTags.setSize(0);
  Stream* pStream = getStream();
  // Zeroed, so that a stream shorter than four bytes still prints a defined value in the report
  // below.
  unsigned char magic[4] = {0, 0, 0, 0};
  unsigned int got = 0;
  // A read may return fewer bytes than asked for, so the loop asks again until four bytes have
  // arrived or a read returns 0 at the end of the stream.
  while (pStream != nullptr && got < 4) {
    const unsigned int k = pStream->read(magic + got, 4 - got);
    if (k == 0) break;
    got += k;
  }
  _bWide = ObjectStreamFormat::hasWideBinaryMagic(magic, got);
  if (!_bWide && !ObjectStreamFormat::hasBinaryMagic(magic, got)) {
    unsigned int value = 0;
    memcpy(&value, magic, 4);
    diagnosis(kesh::kERROR, "Invalid magic-number 0x%08x.\nThis stream is not acceptable.", value);
    // No operator is installed on this path, so doParsing returns false at once.
    return;
  }
  // The little-endian magics start with their lowest byte ("TRVX", "TRVW"), the big-endian ones
  // with their highest ("XVRT", "WVRT").
  PrimitiveOperatorBinary* pOperator = nullptr;
  // Any accepted magic whose first byte is not the low byte of kMagicLE is read as big-endian.
  if (magic[0] == (ObjectStreamFormat::kMagicLE & 0xFFu)) {
    pOperator = KESH_NEW("(PrimitiveOperatorLE by ChunkProcessorBinary)") PrimitiveOperatorLE;
  } else {
    pOperator = KESH_NEW("(PrimitiveOperatorBE by ChunkProcessorBinary)") PrimitiveOperatorBE;
  }
  // The operator gets the form, the stream and the target database before it is installed, so
  // every later reader finds it ready.
  pOperator->setWide(_bWide);
  pOperator->setReadStream(pStream);
  pOperator->setTargetDatabase(getObjectDatabase());
  setPrimitiveOperator(pOperator);
}

// The header is read before the objects. On a header-only read, true is returned with the state
// kept, and a later call continues in processHeader.
bool ChunkProcessorBinary::doParsing() {
  if (getPrimitiveOperator() == nullptr) return false;
  if (!processHeader()) return false;
  if (isBreakOnHeader()) return true;
  return buildObjects();
}

// The stream is detached before the operator is deleted. The tag tables and the link queue are
// emptied so that no pointer into this read outlives it.
void ChunkProcessorBinary::postParsing() {
  PrimitiveOperator* pOperator = getPrimitiveOperator();
  if (pOperator != nullptr) pOperator->setReadStream(nullptr);
  delete pOperator;
  setPrimitiveOperator(nullptr);
  free(_pPayload);
  _pPayload = nullptr;
  _pPayloadData = nullptr;
  _bInMemory = false;
  _classTags.setSize(0);
  _fieldTags.setSize(0);
  _pendingLinks.setSize(0);
}

// Always returns false, so that each reader can end with `return _broken(...)`. For example, with
// 10 bytes consumed after the magic, the report names byte 14.
bool ChunkProcessorBinary::_broken(const char* where) const {
  // The operator counts every byte it consumed after the 4-byte magic, so 4 + that count is the
  // stream offset where reading stopped (for a value cut short: just after its last byte).
  const PrimitiveOperator* pOperator = getPrimitiveOperator();
  const unsigned int offset = 4 + static_cast<const PrimitiveOperatorBinary*>(pOperator)->getReadCount();
  diagnosis(kesh::kERROR, "ChunkProcessorBinary : the stream is broken in %s at byte %u: %s.\n",
            where, offset, PrimitiveOperator::getErrorText(pOperator->getLastError()));
  return false;
}

// The object is named by its stream number: with a _nCurrentLocalId of 0, the report shows
// ObjectStreamFormat::kFirstObjectId.
bool ChunkProcessorBinary::_brokenIn(const char* kind, const FieldPlan::Entry& entry,
                                     const Object* pObject) const {
  // The field and the object as the stream numbers it.
  String where;
  where.format("%s [%s] of object %d <%s>", kind, nameOf(entry.pField),
               _nCurrentLocalId + ObjectStreamFormat::kFirstObjectId, nameOf(pObject->getRTTI()));
  return _broken(where.get());
}

// Takes n payload bytes into memory and points the operator at them, in one of three ways: a
// window into a memory stream, a single block when the stream size is known, or a block that grows
// while bytes arrive.
bool ChunkProcessorBinary::_bufferPayload(unsigned int n) {
  PrimitiveOperatorBinary& op = *_operator();
  Stream* pStream = getStream();
  // A size hint wins over the stream's own size; 0 means the size is unknown.
  const unsigned int known = getStreamSizeHint() != 0
                                 ? getStreamSizeHint()
                                 : (pStream != nullptr ? pStream->getStreamSize() : 0);
  // A previous copy is released first, because this runs both from _readPrologue and again when a
  // header-only read is continued.
  free(_pPayload);
  _pPayload = nullptr;
  _pPayloadData = nullptr;
  // A memory stream (not a class derived from it, which may read otherwise) that holds the whole
  // payload is parsed where it is, within this read (a header-only read, which may be continued
  // later, takes its own copy).
  MemoryStream* pMemory = !isBreakOnHeader() && pStream != nullptr &&
                                  typeid(*pStream) == typeid(MemoryStream)
                              ? static_cast<MemoryStream*>(pStream)
                              : nullptr;
  if (pMemory != nullptr && n > 0) {
    unsigned int left = 0;
    const unsigned char* window = pMemory->getReadWindow(left);
    if (window != nullptr && left >= n) {
      // The memory stream's position is moved past the payload, as if the bytes had been read from
      // it.
      pMemory->setPos(pMemory->getPos() + n);
      _pPayloadData = window;
      op.setReadMemory(window, n);
      _bInMemory = true;
      return true;
    }
  }
  // A sized stream was checked to hold the payload: one block. Otherwise the block grows only
  // after the bytes it holds have arrived.
  unsigned int capacity = known != 0 || n < kFirstChunk ? n : kFirstChunk;
  unsigned int got = 0;
  if (n > 0)
    _pPayload =
        static_cast<unsigned char*>(KESH_MALLOC(capacity, "(payload by ChunkProcessorBinary)"));
  while (got < n) {
    // Fills the current block. A read returning 0 means the stream ended, and the outer loop stops
    // with got < n.
    while (got < capacity) {
      const unsigned int k =
          pStream != nullptr ? pStream->read(_pPayload + got, capacity - got) : 0;
      if (k == 0) break;
      got += k;
    }
    if (got < capacity) break;
    if (got == n) break;
    // Doubling while more than the bytes already held remain missing caps each step at twice the
    // size and ends exactly at n.
    capacity = n - got > got ? got * 2 : n;
    _pPayload = static_cast<unsigned char*>(realloc(_pPayload, capacity));
  }
  // On a short stream the copy is freed and _bInMemory stays false; _pPayloadData is still null
  // from above.
  if (got < n) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : the stream ends inside the payload (%u of %u bytes).\n", got,
              n);
    free(_pPayload);
    _pPayload = nullptr;
    return false;
  }
  // A zero-length payload still gets a non-null window, so later readers never receive a null
  // pointer.
  _pPayloadData = n > 0 ? _pPayload : kEmptyPayload;
  op.setReadMemory(_pPayloadData, n);
  _bInMemory = true;
  return true;
}

// The first call reads the prologue and the meta section; a header-only read stops there. A call
// made while the header is pending skips both and buffers the remaining payload. The sections then
// follow in their stream order.
bool ChunkProcessorBinary::processHeader() {
  if (!isHeaderPending()) {
    if (!_readPrologue() || !_readMeta()) return false;
    if (isBreakOnHeader()) return true;
  }
  if (!_bInMemory) {
    // Continuing a header-only read: the rest of the payload into memory.
    const unsigned int consumed = _operator()->getReadCount() - _nPayloadStart;
    if (consumed > _nPayloadSize || !_bufferPayload(_nPayloadSize - consumed)) return false;
  }
  return _readLibraries() && _readClasses() && _readExports() && _readImports() &&
         _readObjectCount();
}

// The narrow header holds two version shorts where the wide one holds four width bytes; both then
// hold the payload size and its CRC.
bool ChunkProcessorBinary::_readPrologue() {
  PrimitiveOperatorBinary& op = *_operator();
  short major = 0, minor = 0;
  unsigned char widths[4] = {0, 0, 0, 0};
  unsigned int crc = 0;
  if (_bWide) {
    for (unsigned char& width : widths) width = op.readU8();
  } else {
    op >> major >> minor;
  }
  op >> _nPayloadSize >> crc;
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the header");
  // A wide stream is accepted only when it states exactly the id, count and long widths this
  // reader uses, plus a zero fourth byte.
  if (_bWide && (widths[0] != ObjectStreamFormat::kWideIdWidth ||
                 widths[1] != ObjectStreamFormat::kWideCountWidth ||
                 widths[2] != ObjectStreamFormat::kWideLongWidth || widths[3] != 0)) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : the wide header states widths %u, %u, %u, %u; this reader "
              "takes 4, 4, 8, 0.\n",
              widths[0], widths[1], widths[2], widths[3]);
    return false;
  }
  // The operator's count at the payload start; processHeader subtracts it to learn what a
  // header-only read consumed.
  _nPayloadStart = op.getReadCount();
  Stream* pStream = getStream();
  const unsigned int known = getStreamSizeHint() != 0
                                 ? getStreamSizeHint()
                                 : (pStream != nullptr ? pStream->getStreamSize() : 0);
  const unsigned int kHeader = ObjectStreamFormat::kHeaderSize;
  // The payload must fit in the stream after the header. Testing known < kHeader first keeps known
  // - kHeader from wrapping.
  if (known != 0 && (known < kHeader || _nPayloadSize > known - kHeader)) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : a payload of %u bytes does not fit a stream of %u bytes.\n",
              _nPayloadSize, known);
    return false;
  }
  // A CRC needs the whole payload, so a header-only read buffers it too while checking is on; a
  // later continuation then finds _bInMemory set and buffers nothing more.
  if (_verifyCRC || !isBreakOnHeader()) {
    if (!_bufferPayload(_nPayloadSize)) return false;
    if (_verifyCRC) {
      const unsigned int computed = computeCRC(_pPayloadData, _nPayloadSize);
      if (computed != crc) {
        diagnosis(kesh::kERROR, "Broken CRC");
        diagnosis(kesh::kERROR,
                  "ChunkProcessorBinary : the payload of %u bytes has the CRC 0x%08X; the header "
                  "states 0x%08X: the stream changed after it was written",
                  _nPayloadSize, computed, crc);
        return false;
      }
    }
  } else {
    // Unbuffered, the header-only read takes its bytes straight from the stream; the limit keeps
    // it inside the payload.
    op.setReadLimit(_nPayloadSize);
  }
  return true;
}

// Reads (key, text) pairs up to a zero key, then the database name. A key outside 1 .. kN_METAINFO
// - 1 is warned about; its text has already been read, so the stream stays aligned.
bool ChunkProcessorBinary::_readMeta() {
  PrimitiveOperatorBinary& op = *_operator();
  ObjectDatabase* pDatabase = getObjectDatabase();
  String text;
  for (;;) {
    signed char key = 0;
    op >> key;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the meta information");
    if (key == 0) break;
    op.readRawString(text, false);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the meta information");
    if (key > 0 && key < ObjectDatabase::kN_METAINFO) {
      pDatabase->setMetaInfo(static_cast<ObjectDatabase::METAINFO>(key), text.get());
    } else {
      diagnosis(kesh::kWARNING,
                "ChunkProcessorBinary : meta key %d is unknown; its text is ignored.\n", key);
    }
  }
  op.readRawString(text, true);
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the database name");
  pDatabase->setDatabaseName(text.get());
  return true;
}

// Reads (name, version) pairs up to an empty name. With no object system, every library counts as
// unknown. While _verifyClass is off, unknown libraries are passed over and every version is
// taken.
bool ChunkProcessorBinary::_readLibraries() {
  PrimitiveOperatorBinary& op = *_operator();
  ObjectDatabase* pDatabase = getObjectDatabase();
  ObjectSystem* pSystem = Object::getObjectSystem();
  String text;
  for (;;) {
    const unsigned int n = op.readRawString(text, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the library list");
    if (n == 0) return true;
    int version = 0;
    op >> version;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the library list");
    const LibraryBase* pLibrary =
        pSystem != nullptr ? pSystem->getLibraryByName(text.get()) : nullptr;
    if (_verifyClass) {
      if (pLibrary == nullptr) {
        diagnosis(kesh::kERROR, "library not found <%s> \n", text.get());
        explainLibraryRefusal(text.get(), version, nullptr);
        return false;
      }
      if (!pLibrary->testVersion(version)) {
        diagnosis(kesh::kERROR, "library <%s> rejects version %d \n", text.get(), version);
        explainLibraryRefusal(text.get(), version, pLibrary);
        return false;
      }
    }
    // Each known library is recorded with the version the stream states, not the program's own.
    if (pLibrary != nullptr) {
      pDatabase->addLibrary(pLibrary);
      pDatabase->setLocalLibraryVersion(pLibrary, version);
    }
  }
}

// Reads (name, id) pairs up to an empty name; the id is 4 bytes in the wide form and 2 in the
// narrow one.
bool ChunkProcessorBinary::_readExports() {
  PrimitiveOperatorBinary& op = *_operator();
  String text;
  for (;;) {
    const unsigned int n = op.readRawString(text, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the export list");
    if (n == 0) return true;
    const int globalId = _bWide ? op.readS32() : op.readS16();
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the export list");
    // A non-local id names no object (registExportList reports it).
    appendExportSymbol(text.get(), isLocalId(globalId) ? globalToLocalId(globalId) : -1);
  }
}

bool ChunkProcessorBinary::_readImports() {
  PrimitiveOperatorBinary& op = *_operator();
  String text;
  // An import's number is its position in the list, counted from 0, and the limit depends on the
  // form.
  for (int extId = 0;; ++extId) {
    const unsigned int n = op.readRawString(text, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the import list");
    if (n == 0) return true;
    const int most = _bWide ? ObjectStreamFormat::kMaxWideImports : ObjectStreamFormat::kMaxImports;
    if (extId >= most) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : more than %d import symbols.\n", most);
      return false;
    }
    appendImportSymbol(text.get(), extId);
  }
}

bool ChunkProcessorBinary::_readObjectCount() {
  PrimitiveOperatorBinary& op = *_operator();
  // For example, a count of 1000 needs at least 6000 bytes left in the payload. The product is
  // formed in unsigned long long so that a count near the int limit cannot wrap.
  const int nObjects = _bWide ? op.readS32() : op.readS16();
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the object count");
  // Every object record takes at least 6 bytes (class reference and size).
  // The wide form addresses more objects than one read can hold: the object table and the local
  // list set the bound.
  const int most =
      _bWide ? std::min(ObjectDatabase::kMaxTableObjects, getLocalListCapacity())
             : ObjectStreamFormat::kMaxObjects;
  if (nObjects < 0 || nObjects > most ||
      static_cast<unsigned long long>(nObjects) * 6u > op.getReadLeft()) {
    diagnosis(kesh::kERROR, "ChunkProcessorBinary : object count %d is out of range.\n", nObjects);
    return false;
  }
  _nObjects = nObjects;
  // The local list and the database are sized once here, before any object record is read.
  allocLocalObjectList(nObjects);
  getObjectDatabase()->reserveObjects(nObjects);
  return true;
}

// Grows the class table to index + 1. The new class's fields begin at the current end of the field
// table, which holds only because _readClasses reads each class's fields right after adding it.
// super is set by the caller afterwards.
void ChunkProcessorBinary::addClassTag(int index, const ClassObject* pClass) {
  _classTags.setSize(static_cast<unsigned int>(index) + 1);
  ClassTag& tag = _classTags[static_cast<unsigned int>(index)];
  tag.pClass = pClass;
  tag.firstField = static_cast<int>(_fieldTags.getSize());
  tag.fieldCount = 0;
  tag.super = 0;
}

// Appends at the end of the field table and counts the field under its class. pField is kept only
// when the running class's plan has an entry for it, so pField and pEntry are either both set or
// both null. kMEMBER_UNASKED makes the first object read ask for the member once.
void ChunkProcessorBinary::addFieldToClassTag(int index, const FieldObject* pField,
                                              unsigned int storageSize) {
  const ClassObject* pClass = _classTags[static_cast<unsigned int>(index)].pClass;
  FieldTag& field = _fieldTags[_fieldTags.getSize()];
  field.pEntry = pField != nullptr && pClass != nullptr ? pClass->getFieldPlan().find(pField)
                                                        : nullptr;
  field.pField = field.pEntry != nullptr ? pField : nullptr;
  field.storageSize = storageSize;
  field.memberType = kMEMBER_UNASKED;
  field.memberOffset = 0;
  ++_classTags[static_cast<unsigned int>(index)].fieldCount;
}

bool ChunkProcessorBinary::_readClasses() {
  PrimitiveOperatorBinary& op = *_operator();
  ObjectSystem* pSystem = Object::getObjectSystem();
  String name;
  // Tag 0 stands for no class; every super chain ends there, and stream classes are numbered from
  // 1.
  addClassTag(0, nullptr);
  for (int i = 1;; ++i) {
    const unsigned int n = op.readRawString(name, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the class list");
    if (n == 0) break;
    if (i > ObjectStreamFormat::kMaxClasses) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : more than %d classes.\n",
                ObjectStreamFormat::kMaxClasses);
      return false;
    }
    const ClassObject* pClass = pSystem != nullptr ? pSystem->getClassByName(name.get()) : nullptr;
    signed char flags = 0;
    short super = 0;
    op >> flags >> super;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the class list");
    // A class the program does not register is allowed, unless bit 0 of its flags marks it as
    // required; its objects are then skipped.
    if (pClass == nullptr && (flags & 1) != 0) {
      diagnosis(kesh::kERROR, "missing required class [%s].\n", name.get());
      diagnosis(kesh::kERROR,
                "ChunkProcessorBinary : the stream needs class [%s], which this program does not "
                "register (is the plug-in or library that registers it loaded?)",
                name.get());
      return false;
    }
    // Requiring super < i makes each chain strictly descend to 0, which is what ends the loop in
    // processField.
    if (super >= i || super < 0) {
      diagnosis(kesh::kERROR, "class dependency has a probrem.");
      diagnosis(kesh::kERROR,
                "ChunkProcessorBinary : class [%s], number %d of the stream's class list, names "
                "number %d as its super class; a super class must be listed before it",
                name.get(), i, super);
      return false;
    }
    if (pClass != nullptr) {
      for (int k = 1; k < i; ++k) {
        if (_classTags[static_cast<unsigned int>(k)].pClass == pClass) {
          diagnosis(kesh::kERROR, "ChunkProcessorBinary : class [%s] is listed twice.\n",
                    name.get());
          return false;
        }
      }
      // The nearest recorded ancestor the program knows must be an ancestor here too, so that
      // every class record an object's fields are read through is one of its own classes.
      int ancestor = super;
      // Unknown ancestors are stepped over. For example, with A(1, super 0), an unknown B(2, super
      // 1) and C(3, super 2), C's walk goes 2 → 1 and requires C to derive from A.
      while (ancestor != 0 && _classTags[static_cast<unsigned int>(ancestor)].pClass == nullptr) {
        ancestor = _classTags[static_cast<unsigned int>(ancestor)].super;
      }
      const ClassObject* pAncestor = _classTags[static_cast<unsigned int>(ancestor)].pClass;
      if (pAncestor != nullptr && !pClass->isSubClassOf(pAncestor)) {
        diagnosis(kesh::kERROR, "class hierarchy not match between [%s] and [%s].\n", name.get(),
                  nameOf(pAncestor));
        diagnosis(kesh::kERROR,
                  "ChunkProcessorBinary : in the stream, class [%s] derives from [%s]; in this "
                  "program it does not",
                  name.get(), nameOf(pAncestor));
        return false;
      }
    }
    addClassTag(i, pClass);
    _classTags[static_cast<unsigned int>(i)].super = super;
    // A class's field list follows its record directly in the stream.
    if (!_readFields(i, name.get())) return false;
  }
  return true;
}

// Reads (name, flags, size) triples up to an empty name. A stored size of 0 means each value
// carries its own size, which processField reads through _readFieldSize.
bool ChunkProcessorBinary::_readFields(int index, const char* className) {
  PrimitiveOperatorBinary& op = *_operator();
  const ClassObject* pClass = _classTags[static_cast<unsigned int>(index)].pClass;
  String name;
  for (;;) {
    const unsigned int n = op.readRawString(name, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("a field list");
    if (n == 0) return true;
    signed char flags = 0;
    short storedSize = 0;
    op >> flags >> storedSize;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("a field list");
    if (storedSize < 0) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : in class [%s] : field [%s] has size %d.\n",
                className, name.get(), storedSize);
      return false;
    }
    // The running class's own persisted field of that name (level 0 of its plan).
    const FieldObject* pField = nullptr;
    if (pClass != nullptr && n > 1) {
      const FieldPlan& plan = pClass->getFieldPlan();
      // Only the plan's own fields are compared, so an inherited field is matched under the record
      // of the class that declares it.
      for (unsigned int k = 0; k < plan.getOwnCount(); ++k) {
        const char* fieldName = plan[k].pField->getFieldName();
        if (fieldName != nullptr && strcmp(fieldName, name.get()) == 0) {
          pField = plan[k].pField;
          break;
        }
      }
    }
    if (pField == nullptr) {
      // A field of a class the program does not know is not looked for: the class itself was
      // allowed to be missing.
      if (pClass != nullptr && (flags & 1) != 0) {
        diagnosis(kesh::kERROR, "in class [%s] : required field [%s] missing.\n", className,
                  name.get());
        diagnosis(kesh::kERROR,
                  "ChunkProcessorBinary : the stream holds field [%s] of class [%s], marked "
                  "required; the class in this program has no such field",
                  name.get(), className);
        return false;
      }
    } else {
      const ClassTag& tag = _classTags[static_cast<unsigned int>(index)];
      // Only this class's fields read so far are compared, so the same field name in a different
      // class is not a duplicate.
      for (int k = 0; k < tag.fieldCount; ++k) {
        if (_fieldTags[static_cast<unsigned int>(tag.firstField + k)].pField == pField) {
          diagnosis(kesh::kERROR,
                    "ChunkProcessorBinary : in class [%s] : field [%s] is listed twice.\n",
                    className, name.get());
          return false;
        }
      }
      const FieldPlan::Entry& runningEntry = *pClass->getFieldPlan().find(pField);
      // The wide form lays out some fields with other widths, so the running size is taken for the
      // stream's form. For example, a field of 4 bytes here against 2 in the stream fails while
      // strict and is skipped otherwise.
      const unsigned int running =
          _bWide ? binarylayout::wideStorageSize(runningEntry) : runningEntry.storageSize;
      if (running != static_cast<unsigned int>(storedSize)) {
        if (_strictFieldSize) {
          diagnosis(kesh::kERROR,
                    "in class [%s] : storage size not match.\nfield [%s] : %d != %d.\n", className,
                    nameOf(pField->getRTTI()), static_cast<int>(running), storedSize);
          diagnosis(kesh::kERROR,
                    "ChunkProcessorBinary : field [%s] of class [%s] takes %d bytes in this "
                    "program and %d in the stream (its type changed); the read fails while strict "
                    "field sizes are on (setStrictFieldSizeState(false) skips the field instead)",
                    name.get(), className, static_cast<int>(running), storedSize);
          return false;
        }
        diagnosis(kesh::kWARNING,
                  "in class [%s] : storage size not match.\nfield [%s] : %d != %d.\n", className,
                  nameOf(pField->getRTTI()), static_cast<int>(running), storedSize);
        diagnosis(kesh::kWARNING,
                  "ChunkProcessorBinary : field [%s] of class [%s] takes %d bytes in this program "
                  "and %d in the stream (its type changed); its values are skipped and the "
                  "objects keep the field's initial value",
                  name.get(), className, static_cast<int>(running), storedSize);
        // Its bytes are skipped: reading them with the new size would misread the stream.
        pField = nullptr;
      }
    }
    // Unmatched and mismatched fields are still recorded, with a null field, so that processField
    // can skip their bytes in every object.
    addFieldToClassTag(index, pField, static_cast<unsigned int>(storedSize));
  }
}

// Each record is a class reference and a byte size; both are checked before its fields are read,
// and the bytes consumed must equal the size. After the last record, the remaining links are
// bound, then the chain is resolved, the objects accepted and the exports registered, in that
// order.
bool ChunkProcessorBinary::buildObjects() {
  PrimitiveOperatorBinary& op = *_operator();
  // The reader's progress lines are printed from debug level 4 on; below, not even asked for.
  _bTrace = getDebugLevel() >= 4;
  const int nTags = static_cast<int>(_classTags.getSize());
  for (int i = 0; i < _nObjects; ++i) {
    // A false return from the progress report ends the read.
    if (!reportProgress(static_cast<unsigned long long>(i))) return false;
    // The class reference is two bytes in both forms.
    const short classRef = op.readS16();
    const unsigned int size = op.readU32();
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("an object record");
    // Reference 0 is the empty root tag, so it is refused along with anything past the table.
    if (classRef < 1 || classRef >= nTags) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : object #%d refers to class %d of %d.\n", i,
                classRef, nTags - 1);
      return false;
    }
    if (size > op.getReadLeft()) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : object #%d claims %u bytes, %u are left.\n",
                i, size, op.getReadLeft());
      return false;
    }
    const unsigned int start = op.getReadCount();
    const ClassTag& classTag = _classTags[static_cast<unsigned int>(classRef)];
    const ClassObject* pClass = classTag.pClass;
    if (pClass == nullptr) {
      // Skipped; its entry stays empty, which resolveLocalObjectChain reports.
      op.skipRead(size);
      continue;
    }
    if (_bTrace) dprintf(4, "restoring object [%s]...\n", nameOf(pClass));
    Object* pObject = createLocalObject(pClass, i, i);
    if (pObject == nullptr) return false;
    _nCurrentLocalId = i;
    if (!processField(pObject, classRef)) return false;
    // Links are bound in batches of at least kLinkBatch, each batch only after the current object
    // is complete.
    if (_pendingLinks.getSize() >= kLinkBatch && !_bindPendingLinks()) return false;
    if (op.getReadCount() - start != size) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorBinary : object #%d of class [%s] takes %u bytes, its record %u.\n",
                i, nameOf(pClass), op.getReadCount() - start, size);
      return false;
    }
  }
  return _bindPendingLinks() && resolveLocalObjectChain() && acceptLocalObjects() &&
         registExportList();
}

// The queue is emptied whether or not binding succeeds.
bool ChunkProcessorBinary::_bindPendingLinks() {
  const bool bBound = _pendingLinks.getSize() == 0 ||
                      bindLinks(_pendingLinks.getPtr(0), _pendingLinks.getSize());
  _pendingLinks.setSize(0);
  return bBound;
}

inline bool ChunkProcessorBinary::_readMember(PrimitiveOperatorBinary& op, Object* pObject,
                                              const FieldTag& field) {
  // What the member's restore would do, without the two virtual calls per value.
  char* pValue = reinterpret_cast<char*>(pObject) + field.memberOffset;
  // Values are copied into the member at memberOffset as raw 1-, 2-, 4- or 8-byte patterns, so
  // float and double travel through the 32- and 64-bit integer reads.
  switch (field.memberType) {
    case PrimitiveOperator::kRUN_BOOL:
      *reinterpret_cast<bool*>(pValue) = op.readU8() != 0;
      break;
    case PrimitiveOperator::kRUN_U8:
    case PrimitiveOperator::kRUN_S8: {
      const unsigned char value = op.readU8();
      __builtin_memcpy(pValue, &value, 1);
      break;
    }
    case PrimitiveOperator::kRUN_U16:
    case PrimitiveOperator::kRUN_S16: {
      const short value = op.readS16();
      __builtin_memcpy(pValue, &value, 2);
      break;
    }
    case PrimitiveOperator::kRUN_FLOAT:
    case PrimitiveOperator::kRUN_U32:
    case PrimitiveOperator::kRUN_S32: {
      const unsigned int value = op.readU32();
      __builtin_memcpy(pValue, &value, 4);
      break;
    }
    case PrimitiveOperator::kRUN_DOUBLE:
    case PrimitiveOperator::kRUN_S64:
    case PrimitiveOperator::kRUN_U64: {
      const unsigned long long value = op.readU64();
      __builtin_memcpy(pValue, &value, 8);
      break;
    }
    case PrimitiveFieldAbstract::kMEMBER_STRING:
      op.readString(*reinterpret_cast<String*>(pValue));
      break;
    case PrimitiveFieldAbstract::kMEMBER_STD_STRING:
      op.readString(*reinterpret_cast<std::string*>(pValue));
      break;
    default:
      // An unlisted member type goes through the primitive's own restore, whose result is returned
      // without the error check below.
      return field.pEntry->pPrimitive->restore(pObject, op);
  }
  return op.getLastError() == PrimitiveOperator::kERROR_NONE;
}

// The steps of processField, one a field kind, are compiled into it: the loop over a record's
// fields is the binary reader's hot path.
#define KESH_FIELD_STEP __attribute__((always_inline)) inline

KESH_FIELD_STEP bool ChunkProcessorBinary::_readPrimitiveField(PrimitiveOperatorBinary& op,
                                                               Object* pObject, FieldTag& field) {
  const FieldPlan::Entry& entry = *field.pEntry;
  if (_bTrace) dprintf(4, "  restoring primitive field [%s]\n", nameOf(entry.pField));
  // The member type and offset are asked for once per field record and kept in the shared
  // FieldTag, so later objects of the class reuse them; kMEMBER_NONE sends every value through
  // restore.
  if (field.memberType == kMEMBER_UNASKED) {
    field.memberType = entry.pPrimitive->getMemberValue(pObject, field.memberOffset);
  }
  if (field.memberType != PrimitiveFieldAbstract::kMEMBER_NONE
          ? !_readMember(op, pObject, field)
          : !entry.pPrimitive->restore(pObject, op)) {
    diagnosis(kesh::kWARNING, "failed restoring from binary");
    return _brokenIn("primitive field", entry, pObject);
  }
  return true;
}

KESH_FIELD_STEP bool ChunkProcessorBinary::_readLinkField(PrimitiveOperatorBinary& op,
                                                          Object* pObject,
                                                          const FieldPlan::Entry& entry) {
  if (_bTrace) dprintf(4, "  restoring object field [%s]\n", nameOf(entry.pField));
  // The id is queued rather than resolved, together with the member's storage, and is bound later
  // in a batch.
  const int globalId = _bWide ? op.readS32() : op.readS16();
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
    return _brokenIn("object field", entry, pObject);
  _queueLink(pObject, entry, 0, globalId, entry.pLink->getObjectStorage(pObject));
  return true;
}

KESH_FIELD_STEP bool ChunkProcessorBinary::_readArrayCount(PrimitiveOperatorBinary& op,
                                                           Object* pObject,
                                                           const FieldPlan::Entry& entry,
                                                           unsigned int size, bool bLinks,
                                                           int& n) {
  if (_bTrace) {
    dprintf(4, bLinks ? "  restoring object array field [%s]\n"
                      : "  restoring primitive array field [%s]\n",
            nameOf(entry.pField));
  }
  // The count is a 4-byte value in both forms.
  n = op.readS32();
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
    return _brokenIn(bLinks ? "object array field" : "array field", entry, pObject);
  // A link of the wide form takes 4 bytes.
  return bLinks ? sizeArray(entry.pLinkArray, pObject, n, size,
                            _bWide ? ObjectStreamFormat::kWideIdWidth : entry.elementWidth, "links")
                : sizeArray(entry.pArray, pObject, n, size, entry.elementWidth, "elements");
}

KESH_FIELD_STEP bool ChunkProcessorBinary::_readArrayField(
    PrimitiveOperatorBinary& op, Object* pObject, const FieldPlan::Entry& entry, unsigned int size) {
  int n = 0;
  if (!_readArrayCount(op, pObject, entry, size, false, n)) return false;
  if (!entry.pArray->restoreElements(pObject, n, op)) {
    diagnosis(kesh::kWARNING, "failed restoring from binary");
    return _brokenIn("array field", entry, pObject);
  }
  return true;
}

KESH_FIELD_STEP bool ChunkProcessorBinary::_readLinkArrayField(
    PrimitiveOperatorBinary& op, Object* pObject, const FieldPlan::Entry& entry, unsigned int size) {
  const ObjectArrayFieldAbstract* pArray = entry.pLinkArray;
  int n = 0;
  // Storage slots are taken only after _readArrayCount has sized the array, so every index below n
  // exists.
  if (!_readArrayCount(op, pObject, entry, size, true, n)) return false;
  // One loop a form, so that the loop itself does not ask.
  if (_bWide) {
    for (int index = 0; index < n; ++index) {
      const int globalId = op.readS32();
      if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
        return _brokenIn("object array field", entry, pObject);
      _queueLink(pObject, entry, index, globalId, pArray->getObjectStorageByIndex(pObject, index));
    }
    return true;
  }
  for (int index = 0; index < n; ++index) {
    const short globalId = op.readS16();
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
      return _brokenIn("object array field", entry, pObject);
    _queueLink(pObject, entry, index, globalId, pArray->getObjectStorageByIndex(pObject, index));
  }
  return true;
}

// Reads the per-value size of a field recorded with size 0 and refuses one larger than the bytes
// left in the payload.
KESH_FIELD_STEP bool ChunkProcessorBinary::_readFieldSize(const ClassTag& tag,
                                                          unsigned int& size) {
  PrimitiveOperatorBinary& op = *_operator();
  size = op.readU32();
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("a field size");
  if (size > op.getReadLeft()) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : a field of class [%s] claims %u bytes, %u are left.\n",
              nameOf(tag.pClass), size, op.getReadLeft());
    return false;
  }
  return true;
}

bool ChunkProcessorBinary::_skipField(unsigned int size) {
  if (_bTrace) dprintf(4, "  skip %d bytes as unknown field\n", static_cast<int>(size));
  // _broken runs only when the skip fails, and then returns false.
  return _operator()->skipRead(size) || _broken("an unknown field");
}

// Reports the mismatch and always returns false.
bool ChunkProcessorBinary::_fieldTakesOtherSize(const ClassTag& tag, const FieldTag& field,
                                                unsigned int taken, unsigned int size) const {
  diagnosis(kesh::kERROR,
            "ChunkProcessorBinary : field [%s] of class [%s] takes %u bytes, its record %u.\n",
            nameOf(field.pField), nameOf(tag.pClass), taken, size);
  return false;
}

// Walks the object's class chain from its own record up to tag 0: the own fields first, then each
// ancestor's, matching the stream order. For example, with C(3) → B(2, unknown) → A(1), C's fields
// are read, B's are skipped by their sizes, and then A's are read.
bool ChunkProcessorBinary::processField(Object* pObject, int tagIndex) {
  PrimitiveOperatorBinary& op = *_operator();
  // Every class record of the object's chain is read; records of classes the program does not
  // know are skipped by their recorded sizes.
  for (int t = tagIndex; t != 0; t = _classTags[static_cast<unsigned int>(t)].super) {
    const ClassTag& tag = _classTags[static_cast<unsigned int>(t)];
    for (int k = 0; k < tag.fieldCount; ++k) {
      FieldTag& field = _fieldTags[static_cast<unsigned int>(tag.firstField + k)];
      unsigned int size = field.storageSize;
      if (size == 0 && !_readFieldSize(tag, size)) return false;
      const unsigned int start = op.getReadCount();
      // A field is skipped when its class is unknown or no running field matched it.
      if (tag.pClass == nullptr || field.pEntry == nullptr) {
        if (!_skipField(size)) return false;
        continue;
      }
      const FieldPlan::Entry& entry = *field.pEntry;
      bool bRead;
      switch (entry.kind) {
        case FieldPlan::kFIELD_PRIMITIVE:
          bRead = _readPrimitiveField(op, pObject, field);
          break;
        case FieldPlan::kFIELD_OBJECT:
          bRead = _readLinkField(op, pObject, entry);
          break;
        case FieldPlan::kFIELD_ARRAY:
          bRead = _readArrayField(op, pObject, entry, size);
          break;
        default:
          // Every kind other than the three above is read as a link array.
          bRead = _readLinkArrayField(op, pObject, entry, size);
          break;
      }
      if (!bRead) return false;
      const unsigned int taken = op.getReadCount() - start;
      // Each field must consume exactly its recorded size, so a misread is caught at this field
      // rather than at the end of the object.
      if (taken != size) return _fieldTakesOtherSize(tag, field, taken, size);
    }
  }
  return true;
}

}  // namespace torvane
