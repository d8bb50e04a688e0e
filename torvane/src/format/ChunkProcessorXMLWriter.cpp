// ChunkProcessorXMLWriter.cpp - writing the XML object document: its text is produced as the
// walk goes along the field plans and reaches the stream in blocks (XMLTextWriter).
#include <torvane/ChunkProcessorXML.h>

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveOperatorXML.h>
#include <torvane/Stream.h>

#include "format/TextProbe.h"
#include "format/XMLTextWriter.h"

#include <cstdio>
#include <cstring>

namespace torvane {

namespace {

const char* nameOf(const FieldObject* pField) {
  return pField != nullptr && pField->getFieldName() != nullptr ? pField->getFieldName() : "";
}

const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}

const char* typeOf(const char* typeName) { return typeName != nullptr ? typeName : ""; }

// Value types whose texts are the same in both documents: a field of any other type (long,
// unsigned long, a program's own type) may hold a value only the wide document carries.
bool keepsItsText(const char* typeName) {
  static const char* const kSame[] = {"s8",  "u8",  "s16", "u16",  "s32",    "u32",   "float",
                                      "f64", "s64", "u64", "bool", "String", "Image"};
  if (typeName == nullptr) return false;
  for (const char* same : kSame) {
    if (strcmp(same, typeName) == 0) return true;
  }
  return false;
}

}  // namespace

void ChunkProcessorXML::_needsWide(const char* why) {
  // A failure reported before ends the write as it is: no second pass, no second report.
  if (_bWriteFailed && !_bNeedsWide) return;
  if (!_bNeedsWide) _misfit.set(why);
  _bNeedsWide = true;
  _bWriteFailed = true;
  // Nothing more of the original document is needed: the write either starts again in the wide
  // document or fails.
  abandonWriting();
}

void ChunkProcessorXML::_valueFailed(int error, const char* what) {
  const int id = _globalIdOf(getObjectDatabase()->getObjectId(_pCurrentObject));
  String message;
  if (error == PrimitiveOperator::kERROR_OUT_OF_RANGE && !_bWide) {
    // Out of range in the original document: a long beyond 32 bits, which the wide one holds.
    message.format("%s [%s] of <%s> holds a value beyond 32 bits", what, nameOf(_pCurrentField),
                   nameOf(_pCurrentObject->getRTTI()));
    _needsWide(message.get());
    return;
  }
  TextProbe::Found found;
  if (error == PrimitiveOperator::kERROR_INVALID_VALUE &&
      TextProbe::find(*_pCurrentEntry, _pCurrentObject, TextProbe::kXML, found)) {
    // The text, and where in it: what the program must change (or save in a binary format).
    String element;
    if (found.element >= 0) element.format("element %d of ", found.element);
    message.format(found.bZero
                       ? "%sfield [%s] of object %d <%s> cannot be written: no format "
                         "carries %s at byte offset %zu of its text (a stored text ends at "
                         "its first zero byte)"
                       : "%sfield [%s] of object %d <%s> cannot be written: XML 1.0 cannot "
                         "carry %s at byte offset %zu of its text (the binary formats carry "
                         "every byte)",
                   element.get(), nameOf(_pCurrentField), id, nameOf(_pCurrentObject->getRTTI()),
                   found.what, found.offset);
  } else {
    message.format("%s [%s] of object %d <%s> cannot be written (error %d)", what,
                   nameOf(_pCurrentField), id, nameOf(_pCurrentObject->getRTTI()), error);
  }
  _failWrite(message.get());
}

int ChunkProcessorXML::_globalIdOf(int localId) const {
  // The object count was checked against the form's ids before the write.
  return _bWide ? localId + ObjectStreamFormat::kFirstObjectId : localToGlobalId(localId);
}

bool ChunkProcessorXML::repeatWriting() {
  // Once, from the original document to the wide one.
  _bWideNext = _bNeedsWide && !_bWide && _wideDocumentAllowed;
  _bNeedsWide = false;
  return _bWideNext;
}

void ChunkProcessorXML::_failWrite(const char* what) {
  if (!_bWriteFailed) {
    if (_pOut != nullptr && _pOut->getBytesWritten() != 0) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorXML : %s; the stream holds an incomplete document of %llu bytes.",
                what, _pOut->getBytesWritten());
    } else {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : %s; nothing written.", what);
    }
  }
  _bWriteFailed = true;
  abandonWriting();
}

void ChunkProcessorXML::_textFailed(const char* what, const char* text) {
  if (text == nullptr) text = "";
  size_t offset = 0;
  char character[XMLTextWriter::kWhatSize] = "";
  XMLTextWriter::findUncarried(text, strlen(text), offset, character);
  // What comes before the character is carried: shown, up to 60 bytes ending at a character's
  // end, so that the reader finds the text.
  size_t shown = offset < 60 ? offset : 60;
  while (shown > 0 && shown < offset && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
    --shown;
  String message;
  message.format(
      "%s cannot be written: XML 1.0 cannot carry %s at byte offset %zu of it (after "
      "\"%.*s\"%s)",
      what, character, offset, static_cast<int>(shown), text, shown < offset ? "..." : "");
  _failWrite(message.get());
}

void ChunkProcessorXML::_setAttribute(const char* name, const char* value, const char* what) {
  if (!_pOut->attribute(name, value)) _textFailed(what, value);
}

const char* ChunkProcessorXML::_qualifiedName() {
  const FieldObject* pField = _pCurrentField;
  if (pField != _pLastField) {
    const int known = _nameIndex.find(pField);
    if (known >= 0) {
      _nLastFieldName = _nameIndex.getValue(known);
    } else {
      String name;
      name.format("%s::%s", nameOf(pField->getRootClass()), nameOf(pField));
      _nLastFieldName = _poolName(pField, name.get(), "the field name");
    }
    _pLastField = pField;
  }
  return _namePool.getPtr(_nLastFieldName);
}

const char* ChunkProcessorXML::_className(const ClassObject* pClass) {
  if (pClass != _pLastClass) {
    const int known = _nameIndex.find(pClass);
    _nLastClassName = known >= 0 ? _nameIndex.getValue(known)
                                 : _poolName(pClass, nameOf(pClass), "the class name");
    _pLastClass = pClass;
  }
  return _namePool.getPtr(_nLastClassName);
}

unsigned int ChunkProcessorXML::_poolName(const void* pKey, const char* text, const char* what) {
  // Checked once; the writer then escapes the name each time it is written.
  if (!XMLTextWriter::isCarried(text, strlen(text))) {
    _textFailed(what, text);
    text = "";
  }
  const unsigned int offset = _namePool.getSize();
  _namePool.append(text, static_cast<unsigned int>(strlen(text)) + 1);
  _nameIndex.insert(pKey, offset);
  return offset;
}

bool ChunkProcessorXML::_mayNeedWide() const {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  for (int i = 0; i < pDatabase->getNumClasses(); ++i) {
    const FieldPlan& plan = pDatabase->getClassObject(i)->getFieldPlan();
    for (unsigned int k = 0; k < plan.getSize(); ++k) {
      const FieldPlan::Entry& entry = plan[k];
      if (entry.kind == FieldPlan::kFIELD_PRIMITIVE && !keepsItsText(entry.pField->getTypeName()))
        return true;
      if (entry.kind == FieldPlan::kFIELD_ARRAY && !keepsItsText(entry.pArray->getArgTypeName()))
        return true;
    }
  }
  return false;
}

void ChunkProcessorXML::preWriting() {
  // The original document unless it cannot hold the database: more objects or imports than it
  // numbers (known now), or a misfit the pass before met (which then starts again here).
  const ObjectDatabase* pDatabase = getObjectDatabase();
  const char* misfit =
      pDatabase->getNumObjects() > ObjectStreamFormat::kMaxObjects ? "more than 22,767 objects"
      : pDatabase->getNumImportSymbols() > ObjectStreamFormat::kMaxImports
          ? "more than 32,768 imports"
          : nullptr;
  _bWide = _bWideNext || (misfit != nullptr && _wideDocumentAllowed);
  _bWideNext = false;
  _bNeedsWide = false;
  _misfit.truncate();
  _bWriteFailed = false;
  _pLastField = nullptr;
  _pLastClass = nullptr;
  _namePool.setSize(0);
  _nameIndex = _Tree<const void*, unsigned int>();
  _releaseWrite();
  if (misfit != nullptr && !_bWide) {
    // Only the original document is allowed: refused once, in postWriting.
    _needsWide(misfit);
    return;
  }
  _pOut = KESH_NEW("(XMLTextWriter by ChunkProcessorXML)") XMLTextWriter(getStream());
  // A value met later may still send the write to the wide document: until then nothing may
  // reach the stream. Without such a value the document goes out in blocks as it grows.
  _pOut->holdAll(!_bWide && _mayNeedWide());
  _pOut->startElement("torvane");
  // The wide document's mark: its form, and a body a reader of the original document does not
  // know, with the object count.
  if (_bWide) _pOut->attribute("form", "wide");
  _writeHeader();
  _pOut->startElement(_bWide ? "wide-body" : "body");
  if (_bWide) _pOut->intAttribute("count", pDatabase->getNumObjects());
  PrimitiveOperatorXML* pOperator =
      KESH_NEW("(PrimitiveOperatorXML by ChunkProcessorXML)") PrimitiveOperatorXML(_pOut);
  pOperator->setTargetDatabase(getObjectDatabase());
  pOperator->setWideDocument(_bWide);
  setPrimitiveOperator(pOperator);
}

void ChunkProcessorXML::_writeHeader() {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  _pOut->startElement("header");
  _setAttribute("database", pDatabase->getDatabaseName(), "the database name");
  // Informative: 1.0 for the original document, 2.0 for the wide one (its form is what counts).
  _pOut->attribute("version", _bWide ? "2.0" : "1.0");

  for (int key = ObjectDatabase::kMETA_COPYRIGHT; key < ObjectDatabase::kN_METAINFO; ++key) {
    const ObjectDatabase::METAINFO info = static_cast<ObjectDatabase::METAINFO>(key);
    const char* text = pDatabase->getMetaInfo(info);
    if (text == nullptr || text[0] == 0) continue;
    _pOut->startElement("meta");
    _setAttribute("type", ObjectDatabase::getMetaInfoName(info), "a meta kind");
    if (!_pOut->text(text)) {
      String what;
      what.format("the meta text <%s>", ObjectDatabase::getMetaInfoName(info));
      _textFailed(what.get(), text);
    }
    _pOut->endElement();
  }

  _pOut->startElement("libraries");
  for (int i = 0; i < pDatabase->getNumLibraries(); ++i) {
    const LibraryBase* pLibrary = pDatabase->getLibrary(i);
    _pOut->startElement("library");
    _setAttribute("name", pLibrary->getLibraryName(), "a library name");
    _pOut->intAttribute("version", pLibrary->getVersion());
    _pOut->endElement();
  }
  _pOut->endElement();
  _writeClasses();
  _writeSymbols();
  _pOut->endElement();
}

void ChunkProcessorXML::_writeClasses() {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  _pOut->startElement("classes");
  for (int i = 0; i < pDatabase->getNumClasses(); ++i) {
    const ClassObject* pClass = pDatabase->getClassObject(i);
    _pOut->startElement("class");
    _setAttribute("name", nameOf(pClass), "a class name");
    if (pClass->getSuperClass() != nullptr)
      _setAttribute("super", nameOf(pClass->getSuperClass()), "a class name");
    const FieldPlan& plan = pClass->getFieldPlan();
    for (unsigned int k = 0; k < plan.getOwnCount(); ++k) {
      const FieldObject* pField = plan[k].pField;
      _pOut->startElement("field");
      _setAttribute("name", nameOf(pField), "a field name");
      _setAttribute("type", typeOf(pField->getTypeName()), "a field type");
      _pOut->endElement();
    }
    _pOut->endElement();
  }
  _pOut->endElement();
}

void ChunkProcessorXML::_writeSymbols() {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  if (pDatabase->getNumExportSymbols() > 0) {
    _pOut->startElement("exports");
    for (int i = 0; i < pDatabase->getNumExportSymbols(); ++i) {
      const Object* pObject = pDatabase->getExportObject(i);
      KESH_ASSERT(pObject != 0);
      const int id = pDatabase->getObjectId(pObject);
      if (id < 0) {
        _failWrite("an export names no object of the database");
        continue;
      }
      _writeSymbol(pDatabase->getExportSymbol(i), _globalIdOf(id), "an export symbol");
    }
    _pOut->endElement();
  }
  if (pDatabase->getNumImportSymbols() > 0) {
    _pOut->startElement("imports");
    for (int i = 0; i < pDatabase->getNumImportSymbols(); ++i) {
      // preWriting chose the form by the count.
      if (i >= (_bWide ? ObjectStreamFormat::kMaxWideImports : ObjectStreamFormat::kMaxImports)) {
        _failWrite("more imports than a document numbers");
        break;
      }
      _writeSymbol(pDatabase->getImportSymbol(i), externalToGlobalId(i), "an import symbol");
    }
    _pOut->endElement();
  }
}

void ChunkProcessorXML::_writeSymbol(const char* label, int globalId, const char* what) {
  _pOut->startElement("symbol");
  _pOut->intAttribute("id", globalId);
  _setAttribute("label", label, what);
  _pOut->endElement();
}

void ChunkProcessorXML::writeObjectBegin(int globalId) {
  _pLinkRecords = getObjectDatabase()->getRecordedLinks(globalToLocalId(globalId), _nLinkRecords);
  _nLinkNext = 0;
  if (_bWriteFailed || _pOut == nullptr) return;
  _pOut->startElement("object");
  // The class name was checked when it was pooled.
  _pOut->attribute("class", _className(_pCurrentObject->getRTTI()));
  _pOut->intAttribute("id", globalId);
}

void ChunkProcessorXML::writeObjectEnd() {
  if (_bWriteFailed || _pOut == nullptr) return;
  _pOut->endElement();
  if (_pOut->isFailed()) _streamFailed();
}

void ChunkProcessorXML::writeFieldBegin() {
  if (_bWriteFailed || _pOut == nullptr) return;
  _pOut->startElement("field");
  _pOut->attribute("name", _qualifiedName());
}

void ChunkProcessorXML::writeFieldEnd() {
  if (_bWriteFailed || _pOut == nullptr) return;
  _pOut->endElement();
}

void ChunkProcessorXML::writePrimitiveValue() {
  if (_bWriteFailed || _pOut == nullptr) return;
  KESH_ASSERT(_pCurrentObject != 0);
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_PRIMITIVE);
  PrimitiveOperator& op = *getPrimitiveOperator();
  _pCurrentEntry->pPrimitive->dump(_pCurrentObject, op);
  // An enumeration value missing from its table leaves the field without value; anything else
  // the encoder refuses would be lost.
  const PrimitiveOperator::ERROR_PRIMITIVE_OPERATOR error = op.getLastError();
  if (error != PrimitiveOperator::kERROR_NONE && error != PrimitiveOperator::kERROR_UNKNOWN_ENUM)
    _valueFailed(error, "field");
}

int ChunkProcessorXML::_linkTarget(const Object* pTarget) {
  // The links as the database recorded them while collecting come in the same order: a record
  // whose target is this one holds its id (an object of the database is never an import).
  if (_nLinkNext < _nLinkRecords) {
    const ObjectDatabase::LinkRecord& record = _pLinkRecords[_nLinkNext++];
    if (record.pTarget == pTarget && record.id >= 0 && pTarget != nullptr)
      return _globalIdOf(record.id);
  }
  if (pTarget == nullptr) return 0;
  const ObjectDatabase* pDatabase = getObjectDatabase();
  const int importId = pDatabase->getImportObjectId(pTarget);
  if (importId >= ObjectStreamFormat::kMaxImports && !_bWide) {
    _needsWide("more than 32,768 imports");
    return 0;
  }
  if (importId >= 0) return externalToGlobalId(importId);
  const int objectId = pDatabase->getObjectId(pTarget);
  if (objectId >= 0) return _globalIdOf(objectId);
  char message[200];
  snprintf(message, sizeof(message),
           "field [%s] of <%s> links an object <%s> that is neither in the database nor imported",
           nameOf(_pCurrentField), nameOf(_pCurrentObject->getRTTI()),
           nameOf(pTarget->getRTTI()));
  _failWrite(message);
  return 0;
}

void ChunkProcessorXML::_writeLink(const Object* pTarget) {
  const int id = _linkTarget(pTarget);
  _pOut->startElement("link");
  _pOut->intAttribute("id", id);
  _pOut->endElement();
}

void ChunkProcessorXML::writeObjectValue() {
  if (_bWriteFailed || _pOut == nullptr) return;
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_OBJECT);
  _writeLink(_pCurrentEntry->pLink->getObject(_pCurrentObject));
}

void ChunkProcessorXML::writePrimitiveArray() {
  if (_bWriteFailed || _pOut == nullptr) return;
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_ARRAY);
  const ArrayFieldAbstract* pField = _pCurrentEntry->pArray;
  PrimitiveOperator& op = *getPrimitiveOperator();
  const int n = pField->getArraySize(_pCurrentObject);
  _pOut->startElement("array");
  _setAttribute("container", typeOf(pField->getTypeName()), "a field type");
  _pOut->intAttribute("size", n);
  _setAttribute("type", typeOf(pField->getArgTypeName()), "an element type");
  pField->dumpElements(_pCurrentObject, n, op);
  _pOut->endElement();
  const PrimitiveOperator::ERROR_PRIMITIVE_OPERATOR error = op.getLastError();
  // An element without value would shift every later one: an array is written whole or the
  // write fails.
  if (error != PrimitiveOperator::kERROR_NONE) _valueFailed(error, "an element of");
}

void ChunkProcessorXML::writeObjectArray() {
  if (_bWriteFailed || _pOut == nullptr) return;
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_OBJECT_ARRAY);
  const ObjectArrayFieldAbstract* pField = _pCurrentEntry->pLinkArray;
  const int n = pField->getArraySize(_pCurrentObject);
  _pOut->startElement("array");
  _setAttribute("container", typeOf(pField->getTypeName()), "a field type");
  _pOut->intAttribute("size", n);
  _setAttribute("type", nameOf(_pCurrentEntry->pLinkClass), "an element type");
  for (int k = 0; k < n; ++k) _writeLink(pField->getObjectByIndex(_pCurrentObject, k));
  _pOut->endElement();
}

void ChunkProcessorXML::_streamFailed() {
  if (_bWriteFailed) return;
  if (_pOut->isTooLarge()) {
    // Only a document held back whole grows this far (a long may need the wide document).
    diagnosis(kesh::kERROR,
              "ChunkProcessorXML : the document, held back while a long may need the wide "
              "document, is larger than %llu bytes; nothing written.\n",
              static_cast<unsigned long long>(XMLTextWriter::kMaxPending));
  } else {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : the stream took %llu of %llu bytes.\n",
              _pOut->getBytesWritten(), _pOut->getBytesProduced());
  }
  _bWriteFailed = true;
  abandonWriting();
}

bool ChunkProcessorXML::postWriting() {
  bool bWritten = false;
  if (isCancelled()) {
    // The program cancelled: nothing more is emitted (reported by the base).
    _bNeedsWide = false;
  } else if (_bNeedsWide) {
    // Nothing of the original document is emitted: the write starts again with the wide one
    // (repeatWriting), or, where the program allows only the original document, fails here with
    // this one report.
    if (!_wideDocumentAllowed) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorXML : the database does not fit the original document (%s) and the "
                "wide document is not allowed; nothing written.\n",
                _misfit.get());
    }
  } else if (!_bWriteFailed && _pOut != nullptr) {
    _pOut->endElement();  // the body
    _pOut->endElement();  // the document element
    bWritten = _pOut->finish();
    if (!bWritten) _streamFailed();
  } else if (!_bWriteFailed) {
    _failWrite("no document");
  }
  _releaseWrite();
  return bWritten;
}

void ChunkProcessorXML::_releaseWrite() {
  delete getPrimitiveOperator();
  setPrimitiveOperator(nullptr);
  delete _pOut;
  _pOut = nullptr;
  _pLinkRecords = nullptr;
  _nLinkRecords = 0;
}

}  // namespace torvane
