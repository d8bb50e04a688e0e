// ChunkProcessorBinaryWriter.cpp - the writing half of the binary object-stream format: the
// header sections, one record per object along its class's field plan with back-patched sizes,
// padding, payload size and checksum, and one write of the whole stream.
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
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/PrimitiveOperatorLE.h>
#include <torvane/Stream.h>

#include "format/BinaryLayout.h"

#include <cstdio>
#include <typeinfo>

namespace torvane {

using binarylayout::nameOf;

void ChunkProcessorBinary::_failWrite() { _bWriteFailed = true; }

// Only the first misfit's reason is kept for postWriting's report. Setting _bWriteFailed as well
// lets _writeValueFailed tell an abandoned original-form pass (both flags set) from a real failure
// (only _bWriteFailed).
void ChunkProcessorBinary::_needsWide(const char* why) {
  if (!_bNeedsWide) _misfit.set(why);
  _bNeedsWide = true;
  _bWriteFailed = true;
  // Nothing more of the original form is needed: the write either starts again in the wide form
  // or fails.
  abandonWriting();
}

// A null text is written as the empty string. The length limit depends on the form and on whether
// the string carries a byte count (names) or a longer count (meta texts).
void ChunkProcessorBinary::_writeName(const char* text, bool byteCount, const char* what) {
  if (text == nullptr) text = "";
  const size_t length = strlen(text);
  const bool fits = _bWide      ? length <= static_cast<size_t>(ObjectStreamFormat::kMaxWideText)
                    : byteCount ? ObjectStreamFormat::originalHoldsName(length)
                                : ObjectStreamFormat::originalHoldsText(length);
  if (!fits) {
    const size_t limit = _bWide      ? ObjectStreamFormat::kMaxWideText
                         : byteCount ? ObjectStreamFormat::kMaxShortText
                                     : ObjectStreamFormat::kMaxLongText;
    // The message echoes at most 40 characters of the text, so it stays within the buffer whatever
    // the text's length.
    char why[160];
    snprintf(why, sizeof(why), "%s [%.40s...] is longer than %u characters", what, text,
             static_cast<unsigned int>(limit));
    // In the original form a text that is too long is not an error: the pass is abandoned and
    // retried in the wide form, where the limit is larger.
    if (!_bWide) {
      _needsWide(why);
      return;
    }
    diagnosis(kesh::kERROR, "ChunkProcessorBinary : %s.\n", why);
    _failWrite();
    return;
  }
  _operator()->writeRawString(text, byteCount);
}

void ChunkProcessorBinary::_writeListEnd() {
  // The count 0 of a raw string: one byte in the original form, an int in the wide one.
  if (_bWide) {
    _operator()->writeU32(0);
  } else {
    _operator()->writeU8(0);
  }
}

// Reports only the first failure, and checks causes in a fixed order. Hitting the write limit is
// left for postWriting to report. An out-of-range value in the original form asks for the wide
// form. Only then is an error diagnosed.
void ChunkProcessorBinary::_writeValueFailed(const char* what, const FieldObject* pField) {
  if (_bWriteFailed && !_bNeedsWide) return;
  const int error = static_cast<int>(getPrimitiveOperator()->getLastError());
  char why[200];
  snprintf(why, sizeof(why), "%s [%s] of <%s> cannot be written (error %d)", what, nameOf(pField),
           _pCurrentObject->getClassName(), error);
  if (getPrimitiveOperator()->isWriteLimitReached()) {
    // Reported once, when the write ends; the wide form would be larger still.
    _failWrite();
    return;
  }
  if (!_bWide && error == PrimitiveOperator::kERROR_OUT_OF_RANGE) {
    _needsWide(why);
    return;
  }
  // Reached with _bWriteFailed set only when the pass is already being abandoned for the wide
  // form, so nothing is reported.
  if (_bWriteFailed) return;
  diagnosis(kesh::kERROR, "ChunkProcessorBinary : %s.\n", why);
  _failWrite();
}

// Writes a link as an id. The next recorded link is consumed even when it does not match, so the
// cursor stays in step with the write order. Without a match, the id comes from the import table,
// or from the object table offset by kFirstObjectId; null stays 0.
void ChunkProcessorBinary::_writeLink(const Object* pTarget) {
  PrimitiveOperator& op = *getPrimitiveOperator();
  // The database recorded the links while collecting along the same field plan, so they come in
  // the order they are written: a record whose target is this one holds its id (an object of the
  // database is never an import).
  if (_nLinkNext < _nLinkRecords) {
    const ObjectDatabase::LinkRecord& record = _pLinkRecords[_nLinkNext++];
    if (record.pTarget == pTarget && record.id >= 0 && pTarget != nullptr) {
      // The count of objects was checked against the form's ids.
      if (_bWide) {
        _operator()->writeU32(static_cast<unsigned int>(record.id + ObjectStreamFormat::kFirstObjectId));
      } else {
        _operator()->writeS16(static_cast<short>(record.id + ObjectStreamFormat::kFirstObjectId));
      }
      return;
    }
  }
  const ObjectDatabase* pDatabase = getObjectDatabase();
  int globalId = 0;
  if (pTarget != nullptr) {
    const int importId = pDatabase->getImportObjectId(pTarget);
    const int objectId = importId >= 0 ? -1 : pDatabase->getObjectId(pTarget);
    // importId + 1 is the number of imports the form must address to reach this one.
    if (!_bWide && importId >= 0 && !ObjectStreamFormat::originalHoldsImports(importId + 1LL)) {
      _needsWide("more than 32,768 imports");
    } else if (importId >= 0) {
      globalId = externalToGlobalId(importId);
    } else if (objectId >= 0) {
      globalId = objectId + ObjectStreamFormat::kFirstObjectId;
    } else {
      diagnosis(
          kesh::kERROR,
          "ChunkProcessorBinary : field [%s] of <%s> links an object <%s> that is neither in the "
          "database nor imported.\n",
          nameOf(_pCurrentField), _pCurrentObject->getClassName(), pTarget->getClassName());
      // The id 0 is still written, so the record stays the size the reader expects, although
      // postWriting will emit nothing.
      _failWrite();
    }
  }
  if (_bWide) {
    op << globalId;
  } else {
    op << static_cast<short>(globalId);
  }
}

// The order is fixed: all three sections depend on _bWide, which _startWrite sets, and
// _writeHeader records the slot postWriting patches.
void ChunkProcessorBinary::preWriting() {
  PrimitiveOperatorBinary& op = _startWrite();
  _writeHeader(op);
  _writeSchema(op);
  _writeSymbols(op);
}

// Each pass starts from a fresh operator; any earlier one is deleted. Only kENDIAN_BIG gets the
// big-endian operator: native and little both use the little-endian one.
PrimitiveOperatorBinary& ChunkProcessorBinary::_startWrite() {
  KESH_ASSERT(
      "internal error : endian mode" &&
      (_eEndian == kENDIAN_NATIVE || _eEndian == kENDIAN_LITTLE || _eEndian == kENDIAN_BIG));
  delete getPrimitiveOperator();
  PrimitiveOperatorBinary* pOperator = nullptr;
  if (_eEndian == kENDIAN_BIG) {
    pOperator = KESH_NEW("(PrimitiveOperatorBE by ChunkProcessorBinary)") PrimitiveOperatorBE;
  } else {
    pOperator = KESH_NEW("(PrimitiveOperatorLE by ChunkProcessorBinary)") PrimitiveOperatorLE;
  }
  setPrimitiveOperator(pOperator);
  ObjectDatabase* pDatabase = getObjectDatabase();
  pOperator->setTargetDatabase(pDatabase);
  pOperator->setWriteLimit(_nMaxStreamSize);
  // A first guess of the stream's size, so that the buffer seldom grows (never beyond the limit).
  const unsigned long long guess = 1024 + 96ull * static_cast<unsigned int>(pDatabase->getNumObjects());
  pOperator->reserveWrite(static_cast<unsigned int>(guess < _nMaxStreamSize ? guess : _nMaxStreamSize));
  _bWriteFailed = false;
  // Clearing the class cache forces the first object of this pass to rebuild _memberAccess.
  _pLastClass = nullptr;
  _nLastClassRef = 0;
  // The original form unless it cannot hold the database: more objects than its ids address, or
  // a misfit found by the write before (which then starts again here).
  _bWide = _bNeedsWide || !ObjectStreamFormat::originalHoldsObjects(pDatabase->getNumObjects());
  _bNeedsWide = false;
  _misfit.truncate();
  pOperator->setWide(_bWide);
  return *pOperator;
}

// The wide header states its id, count and long widths. The original header writes the shorts 1
// and 0.
void ChunkProcessorBinary::_writeHeader(PrimitiveOperatorBinary& op) {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  if (_bWide) {
    op << ObjectStreamFormat::kMagicWideLE;
    op.writeU8(ObjectStreamFormat::kWideIdWidth);
    op.writeU8(ObjectStreamFormat::kWideCountWidth);
    op.writeU8(ObjectStreamFormat::kWideLongWidth);
    op.writeU8(0);
  } else {
    op << ObjectStreamFormat::kMagicLE << static_cast<short>(1) << static_cast<short>(0);
  }
  // Two zero words follow as placeholders for the payload size and the checksum, which postWriting
  // patches at this position.
  _nHeaderPos = op.getWriteSize();
  op << 0u << 0u;

  // Each non-empty meta text is written as its key byte and then its text; a 0 byte closes the
  // list.
  for (int key = ObjectDatabase::kMETA_COPYRIGHT; key < ObjectDatabase::kN_METAINFO; ++key) {
    const char* text = pDatabase->getMetaInfo(static_cast<ObjectDatabase::METAINFO>(key));
    if (text == nullptr || text[0] == 0) continue;
    op << static_cast<signed char>(key);
    _writeName(text, false, "a meta text");
  }
  op << static_cast<signed char>(0);
  _writeName(pDatabase->getDatabaseName(), true, "the database name");
}

// Libraries are written as name plus version. Each class is written as its name, a 1 byte, its
// superclass's id + 1 (0 for none), then name, required flag and storage size for the first
// getOwnCount plan entries. Each list ends with a zero count.
void ChunkProcessorBinary::_writeSchema(PrimitiveOperatorBinary& op) {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  for (int i = 0; i < pDatabase->getNumLibraries(); ++i) {
    const LibraryBase* pLibrary = pDatabase->getLibrary(i);
    _writeName(pLibrary->getLibraryName(), true, "a library name");
    op << pLibrary->getVersion();
  }
  _writeListEnd();

  for (int i = 0; i < pDatabase->getNumClasses(); ++i) {
    const ClassObject* pClass = pDatabase->getClassObject(i);
    _writeName(pClass->getClassName(), true, "a class name");
    const ClassObject* pSuper = pClass->getSuperClass();
    op << static_cast<signed char>(1)
       << static_cast<short>(pSuper != nullptr ? pDatabase->getClassId(pSuper) + 1 : 0);
    const FieldPlan& plan = pClass->getFieldPlan();
    for (unsigned int k = 0; k < plan.getOwnCount(); ++k) {
      const FieldPlan::Entry& entry = plan[k];
      _writeName(entry.pField->getFieldName(), true, "a field name");
      op << static_cast<signed char>(entry.pField->getFieldRequirement() != 0 ? 1 : 0)
         << static_cast<short>(_bWide ? binarylayout::wideStorageSize(entry) : entry.storageSize);
    }
    _writeListEnd();
  }
  _writeListEnd();
}

// Exports are written as name plus object id. Imports are names only, checked against the original
// form's capacity before any is written. The object count comes last.
void ChunkProcessorBinary::_writeSymbols(PrimitiveOperatorBinary& op) {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  for (int i = 0; i < pDatabase->getNumExportSymbols(); ++i) {
    _writeName(pDatabase->getExportSymbol(i), true, "an export symbol");
    const int objectId = pDatabase->getObjectId(pDatabase->getExportObject(i));
    if (_bWide) {
      // An export whose object is not in the database is written as 0 in the wide form.
      op << (objectId >= 0 ? objectId + ObjectStreamFormat::kFirstObjectId : 0);
    } else {
      op << static_cast<short>(localToGlobalId(objectId));
    }
  }
  _writeListEnd();
  if (!_bWide && !ObjectStreamFormat::originalHoldsImports(pDatabase->getNumImportSymbols())) {
    _needsWide("more than 32,768 imports");
  }
  for (int i = 0; i < pDatabase->getNumImportSymbols(); ++i) {
    _writeName(pDatabase->getImportSymbol(i), true, "an import symbol");
  }
  _writeListEnd();
  if (_bWide) {
    op << pDatabase->getNumObjects();
  } else {
    op << static_cast<short>(pDatabase->getNumObjects());
  }
}

// Fetches this object's recorded links for _writeLink. The member-access cache is rebuilt only
// when the class differs from the previous object's, so a run of objects of one class asks each
// field once.
void ChunkProcessorBinary::writeObjectBegin(int globalId) {
  PrimitiveOperatorBinary& op = *_operator();
  _pLinkRecords = getObjectDatabase()->getRecordedLinks(globalToLocalId(globalId), _nLinkRecords);
  _nLinkNext = 0;
  const ClassObject* pClass = _pCurrentObject->getRTTI();
  if (pClass != _pLastClass) {
    _pLastClass = pClass;
    _nLastClassRef = static_cast<short>(getObjectDatabase()->getClassId(pClass) + 1);
    const unsigned int nEntries = pClass != nullptr ? pClass->getFieldPlan().getSize() : 0;
    _pPlanBegin = pClass != nullptr ? pClass->getFieldPlan().begin() : nullptr;
    _memberAccess.setSize(nEntries);
    for (unsigned int k = 0; k < nEntries; ++k) {
      _memberAccess[k].type = kMEMBER_UNASKED;
      _memberAccess[k].offset = 0;
    }
  }
  op.writeS16(_nLastClassRef);
  _nObjectPos = op.getWriteSize();
  // The size placeholder follows the class reference; writeObjectEnd patches it with the bytes
  // after it. For example, a slot at 100 and an end at 140 give 36.
  op.writeU32(0);
}

void ChunkProcessorBinary::writeObjectEnd() {
  PrimitiveOperatorBinary& op = *_operator();
  op.patchU32(_nObjectPos, op.getWriteSize() - _nObjectPos - 4);
}

// Only a field whose plan storage size is 0 gets a length prefix; a fixed-size field's size is
// already in the schema.
void ChunkProcessorBinary::writeFieldBegin() {
  if (_nCurrentStorageSize != 0) return;
  PrimitiveOperatorBinary& op = *_operator();
  _nFieldPos = op.getWriteSize();
  op.writeU32(0);
}

void ChunkProcessorBinary::writeFieldEnd() {
  if (_nCurrentStorageSize != 0) return;
  PrimitiveOperatorBinary& op = *_operator();
  op.patchU32(_nFieldPos, op.getWriteSize() - _nFieldPos - 4);
}

// Reads the member at its byte offset inside the object. memcpy avoids misaligned reads, and
// values are grouped by width, so floats share the 32-bit path and doubles the 64-bit one. A bool
// is written as 0xFF or 0x00; any other kind falls back to the field's dump.
bool ChunkProcessorBinary::_writeMember(int type, long offset) {
  PrimitiveOperatorBinary& op = *_operator();
  // What the member's dump would do, without the two virtual calls per value.
  const char* pValue = reinterpret_cast<const char*>(_pCurrentObject) + offset;
  switch (type) {
    case PrimitiveOperator::kRUN_BOOL:
      op.writeU8(*reinterpret_cast<const bool*>(pValue) ? 0xFF : 0x00);
      break;
    case PrimitiveOperator::kRUN_U8:
    case PrimitiveOperator::kRUN_S8: {
      unsigned char value;
      __builtin_memcpy(&value, pValue, 1);
      op.writeU8(value);
      break;
    }
    case PrimitiveOperator::kRUN_U16:
    case PrimitiveOperator::kRUN_S16: {
      short value;
      __builtin_memcpy(&value, pValue, 2);
      op.writeS16(value);
      break;
    }
    case PrimitiveOperator::kRUN_FLOAT:
    case PrimitiveOperator::kRUN_U32:
    case PrimitiveOperator::kRUN_S32: {
      unsigned int value;
      __builtin_memcpy(&value, pValue, 4);
      op.writeU32(value);
      break;
    }
    case PrimitiveOperator::kRUN_DOUBLE:
    case PrimitiveOperator::kRUN_S64:
    case PrimitiveOperator::kRUN_U64: {
      unsigned long long value;
      __builtin_memcpy(&value, pValue, 8);
      op.writeU64(value);
      break;
    }
    case PrimitiveFieldAbstract::kMEMBER_STRING:
      op.writeString(*reinterpret_cast<const String*>(pValue));
      break;
    case PrimitiveFieldAbstract::kMEMBER_STD_STRING:
      op.writeString(*reinterpret_cast<const std::string*>(pValue));
      break;
    default:
      return _pCurrentEntry->pPrimitive->dump(_pCurrentObject, op);
  }
  // Success is judged by the operator's last error, not by a return value of each write.
  return op.getLastError() == PrimitiveOperator::kERROR_NONE;
}

void ChunkProcessorBinary::writePrimitiveValue() {
  KESH_ASSERT(_pCurrentObject != 0);
  KESH_ASSERT(_pCurrentEntry->kind == FieldPlan::kFIELD_PRIMITIVE);
  const PrimitiveFieldAbstract* pField = _pCurrentEntry->pPrimitive;
  // The entry's index in the field plan selects its cache slot. getMemberValue is asked once, and
  // kMEMBER_NONE means the field has no direct member, so its dump is used.
  MemberAccess& access = _memberAccess[static_cast<unsigned int>(_pCurrentEntry - _pPlanBegin)];
  if (access.type == kMEMBER_UNASKED) {
    access.type = pField->getMemberValue(_pCurrentObject, access.offset);
  }
  const bool bWritten = access.type != PrimitiveFieldAbstract::kMEMBER_NONE
                            ? _writeMember(access.type, access.offset)
                            : pField->dump(_pCurrentObject, *getPrimitiveOperator());
  if (!bWritten) _writeValueFailed("field", pField);
}

void ChunkProcessorBinary::writeObjectValue() {
  _writeLink(_pCurrentEntry->pLink->getObject(_pCurrentObject));
}

// The element count is written first, then the field's own element dump.
void ChunkProcessorBinary::writePrimitiveArray() {
  const ArrayFieldAbstract* pField = _pCurrentEntry->pArray;
  PrimitiveOperatorBinary& op = *_operator();
  const int n = pField->getArraySize(_pCurrentObject);
  op.writeU32(static_cast<unsigned int>(n));
  if (!pField->dumpElements(_pCurrentObject, n, op)) _writeValueFailed("an element of", pField);
}

// A contiguous run of pointers is read directly when the field offers one; otherwise elements are
// fetched by index. Both paths write the count, then one link per element.
void ChunkProcessorBinary::writeObjectArray() {
  const ObjectArrayFieldAbstract* pField = _pCurrentEntry->pLinkArray;
  PrimitiveOperatorBinary& op = *_operator();
  Object* const* pRun = nullptr;
  int n = 0;
  if (pField->getObjectRun(_pCurrentObject, pRun, n)) {
    op.writeU32(static_cast<unsigned int>(n));
    for (int i = 0; i < n; ++i) _writeLink(pRun[i]);
    return;
  }
  n = pField->getArraySize(_pCurrentObject);
  op.writeU32(static_cast<unsigned int>(n));
  for (int i = 0; i < n; ++i) _writeLink(pField->getObjectByIndex(_pCurrentObject, i));
}

// Returns true only when an original-form pass found a misfit and the wide form is allowed. The
// wide pass never sets _bNeedsWide, so there is at most one repeat.
bool ChunkProcessorBinary::repeatWriting() {
  // Once, from the original form to the wide one.
  const bool bAgain = _bNeedsWide && !_bWide && _wideFormAllowed;
  if (!bAgain) _bNeedsWide = false;
  return bAgain;
}

bool ChunkProcessorBinary::postWriting() {
  PrimitiveOperatorBinary* pOperator = _operator();
  PrimitiveOperatorBinary& op = *pOperator;
  if (_bNeedsWide || isCancelled()) {
    // Nothing of the original form is emitted: the write starts again in the wide form
    // (repeatWriting), or, where the program allows only the original form, fails here with this
    // one report.
    // A write the program cancelled emits nothing either (reported by the base).
    if (!_wideFormAllowed && !isCancelled()) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorBinary : the database does not fit the original form (%s) and the "
                "wide form is not allowed; nothing written.\n",
                _misfit.get());
    }
    // A cancelled write does not start again: the next write of this processor begins in the
    // form its own database needs.
    if (isCancelled()) _bNeedsWide = false;
    delete pOperator;
    setPrimitiveOperator(nullptr);
    return false;
  }
  const unsigned int kUnit = ObjectStreamFormat::kPaddingUnit;
  static const unsigned char kZeros[kUnit] = {};
  // The outer % keeps an already aligned size from gaining a whole unit. For example, with a unit
  // of 4 and 13 bytes written, (4 - 1) % 4 = 3 zero bytes.
  const unsigned int padding = (kUnit - op.getWriteSize() % kUnit) % kUnit;
  for (unsigned int i = 0; i < padding; ++i) op << kZeros[i];
  const unsigned int size = op.getWriteSize();
  // Patching is skipped once the limit is hit, as the buffer is incomplete. The size excludes the
  // two 8 header bytes, and the checksum covers everything after them, padding included.
  if (!op.isWriteLimitReached()) {
    op.patch32(_nHeaderPos, size - _nHeaderPos - 8);
    op.patch32(_nHeaderPos + 4,
               computeCRC(op.getWriteBuffer() + _nHeaderPos + 8, size - _nHeaderPos - 8));
  }
  bool bWritten = false;
  if (op.isWriteLimitReached()) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : the stream would be larger than %u bytes; nothing written.\n",
              op.getWriteLimit());
  } else if (op.getLastError() != PrimitiveOperator::kERROR_NONE || _bWriteFailed) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : the database does not fit the format (error %d); "
              "nothing written.\n",
              static_cast<int>(op.getLastError()));
  } else {
    Stream* pStream = getStream();
    unsigned int taken = 0;
    if (typeid(*pStream) == typeid(MemoryStream)) {
      // A memory stream (not a class derived from it, which may write otherwise) takes the
      // buffer itself instead of a copy.
      Extensible<unsigned char, 64> bytes;
      op.takeWriteBuffer(bytes);
      static_cast<MemoryStream*>(pStream)->adoptWrite(bytes);
      // Adopting moves every byte at once, so the full size counts as taken.
      taken = size;
    } else {
      taken = pStream->write(op.getWriteBuffer(), size);
    }
    bWritten = taken == size;
    if (!bWritten) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : the stream took %u of %u bytes.\n", taken,
                size);
    }
  }
  // The operator is released on every path; the next preWriting builds a new one.
  delete pOperator;
  setPrimitiveOperator(nullptr);
  return bWritten;
}

}  // namespace torvane
