// ChunkProcessorXMLReader.cpp - reading the XML object document as the parser's events arrive:
// the header as it comes, each object when its element starts, each field from the record of
// its element when that ends; ids, exports and links are settled at the end of the document.
#include <torvane/ChunkProcessorXML.h>

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveOperatorXML.h>
#include <torvane/Stream.h>

#include "format/XMLFieldRecord.h"
#include "format/XMLLibrary.h"
#include "format/XMLSaxReader.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace torvane {

namespace {

const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}

// The value of attribute `name` of the element starting; "" when it has none.
inline const char* valueOf(XMLSaxReader* pSax, const char* name) {
  const char* value = pSax->attribute(name);
  return value != nullptr ? value : "";
}

// Sizes an array member of `pObject` to `size` elements; false after a report at error level
// when the member does not take them.
template <class ArrayField>
bool resizeArray(const ArrayField* pField, Object* pObject, int size, const char* name) {
  pField->setArraySize(pObject, size);
  if (pField->getArraySize(pObject) == size) return true;
  kesh::Platform::diagnosis(kesh::kERROR, "ChunkProcessorXML : array <%s> refused %d elements.\n",
                            name, size);
  return false;
}

}  // namespace

// Hands the parser's events to the processor. Character data counts only inside the value
// elements of a field and inside a meta element: elsewhere (the white space between elements)
// the parser is told not to convert it.
struct ChunkProcessorXML::Events : public XMLSaxHandler {
  explicit Events(ChunkProcessorXML* pProcessor) : _pProcessor(pProcessor) {}
  bool startElement(const char* name, const Attribute*, unsigned int,
                    int depth) override {
    const bool bGoOn = _pProcessor->_onStart(name, depth);
    _pProcessor->_updateTextWanted();
    return bGoOn;
  }
  bool characters(const char* text, size_t length) override {
    return _pProcessor->_onCharacters(text, length);
  }
  bool endElement(const char*, int depth) override {
    const bool bGoOn = _pProcessor->_onEnd(depth);
    _pProcessor->_updateTextWanted();
    return bGoOn;
  }
  ChunkProcessorXML* _pProcessor;
};

void ChunkProcessorXML::_updateTextWanted() {
  _pSax->setTextWanted(_skipDepth == 0 &&
                       (_metaDepth != 0 || (_fieldDepth != 0 && _pRecord->isInValue())));
}

void ChunkProcessorXML::preParsing() {
  postParsing();
  _bWide = false;
  _bLibrary = XMLLibrary::initialize();
  if (!_bLibrary) return;
  _pRecord = KESH_NEW("(XMLFieldRecord by ChunkProcessorXML)") XMLFieldRecord;
  PrimitiveOperatorXML* pOperator =
      KESH_NEW("(PrimitiveOperatorXML by ChunkProcessorXML)") PrimitiveOperatorXML(_pRecord);
  pOperator->setTargetDatabase(getObjectDatabase());
  setPrimitiveOperator(pOperator);
}

void ChunkProcessorXML::postParsing() {
  _releaseRead();
  delete getPrimitiveOperator();
  setPrimitiveOperator(nullptr);
  if (_bLibrary) {
    _bLibrary = false;
    XMLLibrary::terminate();
  }
}

void ChunkProcessorXML::_releaseRead() {
  // The parser first: it belongs to the XML library, which may end after this.
  delete _pSax;
  _pSax = nullptr;
  delete _pEvents;
  _pEvents = nullptr;
  delete _pRecord;
  _pRecord = nullptr;
  // Objects not yet handed to the database are the read's own: their links go first, so that
  // no cycle of counted links among them outlives the read.
  for (unsigned int i = 0; i < _objects.getSize(); ++i) {
    if (_objects[i].pObject != nullptr) clearLinksOf(_objects[i].pObject);
  }
  for (unsigned int i = 0; i < _objects.getSize(); ++i) {
    if (_objects[i].pObject != nullptr) _objects[i].pObject->unlink();
  }
  _objects.setSize(0);
  _links.setSize(0);
  _imports.setSize(0);
  _exportIds.setSize(0);
  _leftOut.setSize(0);
  _fieldIndex = _Tree<String, int, const char*, TextCompare>();
  _fieldMatches.setSize(0);
  _bDocumentRead = false;
  _bHeaderDone = false;
  _headerDepth = 0;
  _bHeaderSeen = false;
  _librariesDepth = _exportsDepth = _importsDepth = 0;
  _bLibrariesSeen = _bExportsSeen = _bImportsSeen = false;
  _metaDepth = 0;
  _bodyDepth = 0;
  _skipDepth = 0;
  _nBodies = 0;
  _nWideBodies = 0;
  _wideCount = 0;
  _bWideCountValid = false;
  _wideCountText.truncate();
  _fieldDepth = 0;
  _nOpenObjects = 0;
  _nMostObjects = 0;
  _pReadClass = nullptr;
  _readClassName.truncate();
}

bool ChunkProcessorXML::doParsing() {
  if (_bDocumentRead) return true;
  if (_pRecord == nullptr || getStream() == nullptr || getObjectDatabase() == nullptr) return false;
  if (_pSax == nullptr) {
    _pSax = KESH_NEW("(XMLSaxReader by ChunkProcessorXML)")
        XMLSaxReader(getStream(), "ChunkProcessorXML");
    _pEvents = new Events(this);  // a plain handler of the parser
    // The reader asks for the attributes it reads and needs no end names.
    _pSax->setAttributesOnRequest(true);
    _pSax->setEndNamesWanted(false);
  }
  const XMLSaxReader::Result result = _pSax->next(*_pEvents);
  if (result == XMLSaxReader::kFAILED) return false;
  // A header-only read stops after the header; the parse that follows goes on from there.
  if (result == XMLSaxReader::kPAUSED) return true;
  const bool bRead = _finishDocument();
  // A header-only read that met the end of the document has read it all.
  if (bRead && isBreakOnHeader()) _bDocumentRead = true;
  return bRead;
}

// ---- events -------------------------------------------------------------------------------------

bool ChunkProcessorXML::_onStart(const char* name, int depth) {
  if (_skipDepth != 0) return true;
  if (_fieldDepth != 0) {
    // Inside a field: recorded, with the one attribute the reader asks of each tag.
    XMLFieldRecord::Tag tag = XMLFieldRecord::kTAG_OTHER;
    const char* attribute = nullptr;
    if (name[0] == 'p' && name[1] == 0) {
      tag = XMLFieldRecord::kTAG_P;
    } else if (strcmp(name, "link") == 0) {
      tag = XMLFieldRecord::kTAG_LINK;
      attribute = _pSax->attribute("id");
    } else if (strcmp(name, "array") == 0) {
      tag = XMLFieldRecord::kTAG_ARRAY;
      attribute = _pSax->attribute("size");
    } else if (strcmp(name, "object") == 0) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : an <object> lies inside field <%s>.\n",
                _fieldName.get());
      return false;
    }
    if (!_pRecord->startElement(tag, attribute)) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : field <%s> is too large to read.\n",
                _fieldName.get());
      return false;
    }
    return true;
  }
  // The document element tells the form; it may itself be a section.
  if (depth == 1 && !_startRoot()) return false;
  if (_bodyDepth != 0) {
    if (strcmp(name, "object") == 0) return _startObject(depth);
    if (_nOpenObjects > 0 && strcmp(name, "field") == 0) return _startField(depth);
    // Anything else in the body is passed over; what lies inside it is still read.
    return true;
  }
  if (strcmp(name, "body") == 0) return _startBody(false, depth);
  if (strcmp(name, "wide-body") == 0) return _startBody(true, depth);
  if (_headerDepth != 0) return _startInHeader(name, depth);
  if (!_bHeaderSeen && strcmp(name, "header") == 0) {
    _bHeaderSeen = true;
    _headerDepth = depth;
    getObjectDatabase()->setDatabaseName(valueOf(_pSax, "database"));
  }
  return true;
}

bool ChunkProcessorXML::_onCharacters(const char* text, size_t length) {
  if (_skipDepth != 0) return true;
  if (_fieldDepth != 0) {
    if (_pRecord->characters(text, length)) return true;
    diagnosis(kesh::kERROR, "ChunkProcessorXML : field <%s> is too large to read.\n",
              _fieldName.get());
    return false;
  }
  if (_metaDepth != 0) {
    if (length > 0x7FFFFFF0u - _metaText.getSize()) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : a meta text is too large to read.\n");
      return false;
    }
    _metaText.append(text, static_cast<unsigned int>(length));
  }
  return true;
}

bool ChunkProcessorXML::_onEnd(int depth) {
  if (_skipDepth != 0) {
    if (depth == _skipDepth) _skipDepth = 0;
    return true;
  }
  if (_fieldDepth != 0) {
    if (depth > _fieldDepth) {
      _pRecord->endElement();
      return true;
    }
    _fieldDepth = 0;
    return _restoreField();
  }
  if (_nOpenObjects > 0 && _objectDepth[_nOpenObjects - 1] == depth) {
    --_nOpenObjects;
    return true;
  }
  if (depth == _bodyDepth) {
    _bodyDepth = 0;
    return true;
  }
  if (depth == _metaDepth) {
    _metaDepth = 0;
    _metaText.append('\0');
    getObjectDatabase()->setMetaInfo(_metaType.get(), _metaText.getPtr(0));
    return true;
  }
  if (depth == _librariesDepth) _librariesDepth = 0;
  if (depth == _exportsDepth) _exportsDepth = 0;
  if (depth == _importsDepth) {
    _importsDepth = 0;
    if (!_endImports()) return false;
  }
  if (depth == _headerDepth) {
    _headerDepth = 0;
    if (isBreakOnHeader() && !_bHeaderDone) {
      _bHeaderDone = true;
      _pSax->pause();
    }
  }
  return true;
}

// ---- the document element and the header --------------------------------------------------------

bool ChunkProcessorXML::_startRoot() {
  // The form: an original document has no "form" attribute; "wide" is the only other form.
  const char* form = _pSax->attribute("form");
  if (form != nullptr) {
    if (strcmp(form, "wide") != 0) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : the document's form \"%.40s\" is unknown.\n",
                form);
      return false;
    }
    _bWide = true;
  }
  static_cast<PrimitiveOperatorXML*>(getPrimitiveOperator())->setWideDocument(_bWide);
  // The original document addresses kMaxObjects; a wide one as many as a database and the local
  // list hold (its ids would reach further).
  _nMostObjects = static_cast<unsigned int>(
      _bWide ? std::min(ObjectDatabase::kMaxTableObjects, getLocalListCapacity())
             : ObjectStreamFormat::kMaxObjects);
  return true;
}

bool ChunkProcessorXML::_startInHeader(const char* name, int depth) {
  // Meta texts anywhere below the header; of each list, the first section.
  if (strcmp(name, "meta") == 0) {
    if (_metaDepth == 0) {
      _metaDepth = depth;
      _metaType.set(valueOf(_pSax, "type"));
      _metaText.setSize(0);
    }
    return true;
  }
  if (strcmp(name, "libraries") == 0) {
    if (!_bLibrariesSeen) _librariesDepth = depth;
    _bLibrariesSeen = true;
    return true;
  }
  if (strcmp(name, "exports") == 0) {
    if (!_bExportsSeen) _exportsDepth = depth;
    _bExportsSeen = true;
    return true;
  }
  if (strcmp(name, "imports") == 0) {
    if (!_bImportsSeen) _importsDepth = depth;
    _bImportsSeen = true;
    return true;
  }
  if (_librariesDepth != 0 && strcmp(name, "library") == 0) return _readLibrary();
  if (strcmp(name, "symbol") == 0) {
    if (_exportsDepth != 0 && !_readExport()) return false;
    if (_importsDepth != 0 && !_readImport()) return false;
  }
  return true;
}

bool ChunkProcessorXML::_readLibrary() {
  int version = 0;
  if (!PrimitiveOperatorXML::parseInt(valueOf(_pSax, "version"), version)) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : a library has no version number.\n");
    return false;
  }
  const char* libraryName = valueOf(_pSax, "name");
  ObjectSystem* pSystem = Object::getObjectSystem();
  const LibraryBase* pLibrary =
      pSystem != nullptr ? pSystem->getLibraryByName(libraryName) : nullptr;
  if (pLibrary == nullptr) {
    diagnosis(kesh::kERROR, "library not found <%s> \n", libraryName);
    explainLibraryRefusal(libraryName, version, nullptr);
    return false;
  }
  if (!pLibrary->testVersion(version)) {
    diagnosis(kesh::kERROR, "library <%s> rejects version %d \n", libraryName, version);
    explainLibraryRefusal(libraryName, version, pLibrary);
    return false;
  }
  getObjectDatabase()->addLibrary(pLibrary);
  getObjectDatabase()->setLocalLibraryVersion(pLibrary, version);
  return true;
}

bool ChunkProcessorXML::_readExport() {
  const unsigned int index = _exportIds.getSize();
  int id = 0;
  // Whether the id names an object of the document is known at its end.
  if (!PrimitiveOperatorXML::parseInt(valueOf(_pSax, "id"), id) || !isLocalId(id) ||
      globalToLocalId(id) < 0) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : export #%u names no object of the document.\n",
              index);
    return false;
  }
  const int localId = globalToLocalId(id);
  appendExportSymbol(valueOf(_pSax, "label"), localId);
  _exportIds.append(localId);
  return true;
}

bool ChunkProcessorXML::_readImport() {
  // A wide document numbers no more imports than it lists: the ids are checked once the
  // section's count is known. Up to then each import costs its label.
  if (_imports.getSize() >= static_cast<unsigned int>(ObjectStreamFormat::kMaxWideImports)) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : import #%u has no import id.\n",
              _imports.getSize());
    return false;
  }
  ImportSymbol& symbol = _imports[_imports.getSize()];
  symbol.label.set(valueOf(_pSax, "label"));
  symbol.bValid = PrimitiveOperatorXML::parseInt(valueOf(_pSax, "id"), symbol.globalId);
  return true;
}

bool ChunkProcessorXML::_endImports() {
  // The original document numbers at most kMaxImports imports; a wide one no more than it lists
  // (so that no id makes the import list grow beyond the document).
  const int nImports = static_cast<int>(_imports.getSize());
  const int most = _bWide ? std::min(nImports, ObjectStreamFormat::kMaxWideImports)
                          : ObjectStreamFormat::kMaxImports;
  for (unsigned int i = 0; i < _imports.getSize(); ++i) {
    const ImportSymbol& symbol = _imports[i];
    if (!symbol.bValid || !isExternalId(symbol.globalId) ||
        globalToExternalId(symbol.globalId) >= most) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : import #%u has no import id.\n", i);
      return false;
    }
    appendImportSymbol(symbol.label.get(), globalToExternalId(symbol.globalId));
  }
  _imports.setSize(0);
  return true;
}

// ---- the body and its objects -------------------------------------------------------------------

bool ChunkProcessorXML::_startBody(bool bWideBody, int depth) {
  if (_bWide) {
    // A wide document never has a "body": a reader of the original document must find none.
    if (!bWideBody) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : a wide document (form=\"wide\") holds its "
                              "objects in <wide-body>, not in <body>.\n");
      return false;
    }
    if (_nWideBodies++ > 0) {
      _skipDepth = depth;  // counted; refused at the end
      return true;
    }
    const char* count = valueOf(_pSax, "count");
    _wideCountText.set(count);
    _bWideCountValid = PrimitiveOperatorXML::parseInt(count, _wideCount);
  } else if (bWideBody) {
    // The form was lost or never written: the ids of the wide body are not read by the rules of
    // the original document (refused at the end).
    ++_nWideBodies;
    _skipDepth = depth;
    return true;
  } else if (_nBodies++ > 0) {
    diagnosis(kesh::kWARNING, "multiple <body> section");
    _skipDepth = depth;
    return true;
  }
  _bodyDepth = depth;
  // A header-only read of a document without header stops here.
  if (isBreakOnHeader() && !_bHeaderDone) {
    _bHeaderDone = true;
    _pSax->pause();
  }
  return true;
}

bool ChunkProcessorXML::_startObject(int depth) {
  const unsigned int index = _objects.getSize();
  if (index >= _nMostObjects) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorXML : %u objects are more than a document can address.\n",
              index + 1);
    return false;
  }
  if (_nOpenObjects >= static_cast<int>(sizeof(_objectDepth) / sizeof(_objectDepth[0]))) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : objects nest too deep.\n");
    return false;
  }
  int id = 0;
  if (!PrimitiveOperatorXML::parseInt(valueOf(_pSax, "id"), id) || !isLocalId(id) ||
      globalToLocalId(id) < 0) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : object #%u has no id of the document.\n", index);
    return false;
  }
  // Objects of one class usually follow each other: the class is looked up when it changes.
  const char* className = valueOf(_pSax, "class");
  if (_pReadClass == nullptr || strcmp(className, _readClassName.get()) != 0) {
    _readClassName.set(className);
    ObjectSystem* pSystem = Object::getObjectSystem();
    _pReadClass = pSystem != nullptr ? pSystem->getClassByName(className) : nullptr;
  }
  Object* pObject = nullptr;
  if (_pReadClass == nullptr) {
    // Left out: its fields are passed over and links to it stay empty.
    diagnosis(kesh::kERROR, "no such class <%s>\n", className);
    diagnosis(kesh::kERROR, "skipped id in local objects. it cause unexpected crash");
    diagnosis(kesh::kWARNING,
              "ChunkProcessorXML : object %d <%s> is left out, no class of that name being "
              "registered (is the plug-in or library that registers it loaded?); links to it "
              "stay empty",
              id, className);
  } else {
    pObject = createReadObject(_pReadClass, static_cast<int>(index));
    if (pObject == nullptr) return false;
  }
  ReadObject read = {pObject, globalToLocalId(id)};
  _objects.append(read);
  _openObject[_nOpenObjects] = index;
  _objectDepth[_nOpenObjects++] = depth;
  return true;
}

bool ChunkProcessorXML::_startField(int depth) {
  // A field of an object left out is passed over.
  if (_currentReadObject() == nullptr) {
    _skipDepth = depth;
    return true;
  }
  _fieldName.set(valueOf(_pSax, "name"));
  _fieldDepth = depth;
  _pRecord->reset();
  return true;
}

// ---- fields -------------------------------------------------------------------------------------

const FieldObject* ChunkProcessorXML::_lookUpField(const char* name, bool& bFail) {
  bFail = false;
  const int known = _fieldIndex.find(name);
  if (known >= 0) {
    _nFieldMatch = static_cast<unsigned int>(_fieldIndex.getValue(known));
    const FieldMatch& match = _fieldMatches[_nFieldMatch];
    bFail = match.bFail;
    return match.pField;
  }
  FieldMatch match;
  match.pField = nullptr;
  match.bFail = false;
  match.name.set(name);
  // "<class>::<field>": the class is everything before the last "::" (class names carry their
  // namespaces, field names none); a name needs a namespace, so at least two "::".
  const char* firstSep = strstr(name, "::");
  const char* lastSep = nullptr;
  for (const char* p = firstSep; p != nullptr; p = strstr(p + 2, "::")) lastSep = p;
  if (firstSep == nullptr || lastSep == firstSep) {
    diagnosis(kesh::kERROR, "error in class syntax");
    diagnosis(kesh::kERROR,
              "ChunkProcessorXML : field name <%s> in object %d is not of the form "
              "namespace::class::field",
              name, _currentReadId());
    match.bFail = true;
  } else {
    String classPart;
    classPart.set(name);
    classPart.setSize(static_cast<unsigned int>(lastSep - name) + 1);
    *classPart.getPtr(static_cast<unsigned int>(lastSep - name)) = 0;
    const char* fieldPart = lastSep + 2;
    ObjectSystem* pSystem = Object::getObjectSystem();
    const ClassObject* pClass =
        pSystem != nullptr ? pSystem->getClassByName(classPart.get()) : nullptr;
    if (pClass == nullptr) {
      diagnosis(kesh::kERROR, "no such class <%s> while reading field <%s>\n", classPart.get(),
                fieldPart);
    } else {
      const FieldObject* pField = pClass->getFieldByName(fieldPart);
      if (pField == nullptr || FieldPlan::kindOf(pField) == FieldPlan::kFIELD_UNKNOWN) {
        diagnosis(kesh::kERROR, "no such field <%s> in class <%s>\n", fieldPart, classPart.get());
      } else {
        match.pField = pField;
      }
    }
    if (match.pField == nullptr) {
      // Said once per name: the read goes on without it.
      diagnosis(kesh::kWARNING,
                "ChunkProcessorXML : field <%s> is skipped wherever it appears (first in object "
                "%d); the objects keep its initial value",
                name, _currentReadId());
    }
  }
  String key;
  key.set(name);
  _nFieldMatch = _fieldMatches.getSize();
  _fieldIndex.insert(key, static_cast<int>(_nFieldMatch));
  _fieldMatches.append(match);
  bFail = match.bFail;
  return match.pField;
}

int ChunkProcessorXML::_currentReadId() const {
  // The id the innermost open object element gives (its local id was checked on its start).
  return _nOpenObjects > 0
             ? _objects[_openObject[_nOpenObjects - 1]].localId + ObjectStreamFormat::kFirstObjectId
             : 0;
}

int ChunkProcessorXML::_failedElement(Object* pObject, const FieldPlan::Entry& entry,
                                      unsigned int array, int size) {
  // The elements once more, one by one through an operator of their own, until one fails: the
  // operator the read used keeps its first error but has read on to the end.
  PrimitiveOperatorXML again(_pRecord);
  again.setWideDocument(_bWide);
  again.setTargetDatabase(getObjectDatabase());
  _pRecord->beginValues(array);
  for (int k = 0; k < size; ++k) {
    if (!entry.pArray->restoreByIndex(pObject, k, again)) return k;
  }
  return -1;
}

Object* ChunkProcessorXML::_currentReadObject() const {
  // The innermost object element still open (null when it was left out).
  return _nOpenObjects > 0 ? _objects[_openObject[_nOpenObjects - 1]].pObject : nullptr;
}

bool ChunkProcessorXML::_restoreField() {
  const char* name = _fieldName.get();
  bool bFail = false;
  const FieldObject* pDescriptor = _lookUpField(name, bFail);
  if (bFail) return false;
  if (pDescriptor == nullptr) return true;
  Object* pObject = _currentReadObject();
  // Only an object whose class declares or inherits the field takes its value: the field must
  // have an entry in the plan of the object's class.
  const FieldPlan::Entry* pEntry = pObject->getRTTI()->getFieldPlan().find(pDescriptor);
  if (pEntry == nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : <%s> has no field <%s>; it is skipped.\n",
              nameOf(pObject->getRTTI()), name);
    return true;
  }
  switch (pEntry->kind) {
    case FieldPlan::kFIELD_PRIMITIVE:
      return _restorePrimitive(pObject, *pEntry, name);
    case FieldPlan::kFIELD_OBJECT:
      return _restoreLink(pObject, *pEntry, name);
    case FieldPlan::kFIELD_ARRAY:
    case FieldPlan::kFIELD_OBJECT_ARRAY:
      return _restoreArray(pObject, *pEntry, name);
    default:
      return true;
  }
}

bool ChunkProcessorXML::_restorePrimitive(Object* pObject, const FieldPlan::Entry& entry,
                                          const char* name) {
  XMLFieldRecord& record = *_pRecord;
  if (record.firstChild(0, XMLFieldRecord::kTAG_P) == XMLFieldRecord::kNONE) {
    if (record.firstBelow(0, XMLFieldRecord::kTAG_LINK) != XMLFieldRecord::kNONE ||
        record.firstBelow(0, XMLFieldRecord::kTAG_ARRAY) != XMLFieldRecord::kNONE)
      diagnosis(kesh::kWARNING, "ChunkProcessorXML : field <%s> holds no value; skipped.\n", name);
    return true;
  }
  PrimitiveOperator& op = *getPrimitiveOperator();
  record.beginValues(0);
  if (!entry.pPrimitive->restore(pObject, op)) {
    diagnosis(kesh::kWARNING, "failed restoring from text");
    diagnosis(kesh::kERROR, "ChunkProcessorXML : field <%s> of object %d <%s> cannot be read: %s",
              name, _currentReadId(), nameOf(pObject->getRTTI()),
              PrimitiveOperator::getErrorText(op.getLastError()));
    return false;
  }
  return true;
}

bool ChunkProcessorXML::_linkIdOf(unsigned int linkNode, int& globalId) {
  const char* idText = _pRecord->attributeOf(linkNode);
  return idText != nullptr && PrimitiveOperatorXML::parseInt(idText, globalId) &&
         (_bWide || (globalId >= SHRT_MIN && globalId <= SHRT_MAX));
}

bool ChunkProcessorXML::_restoreLink(Object* pObject, const FieldPlan::Entry& entry,
                                     const char* name) {
  const XMLFieldRecord& record = *_pRecord;
  const unsigned int link = record.firstChild(0, XMLFieldRecord::kTAG_LINK);
  if (link == XMLFieldRecord::kNONE) {
    if (record.firstBelow(0, XMLFieldRecord::kTAG_P) != XMLFieldRecord::kNONE ||
        record.firstBelow(0, XMLFieldRecord::kTAG_ARRAY) != XMLFieldRecord::kNONE)
      diagnosis(kesh::kWARNING, "ChunkProcessorXML : field <%s> holds no link; skipped.\n", name);
    return true;
  }
  int id = 0;
  const bool bValid = _linkIdOf(link, id);
  PendingLink pending = {pObject, &entry, -1, id, _nFieldMatch, bValid};
  _links.append(pending);
  return true;
}

bool ChunkProcessorXML::_restoreArray(Object* pObject, const FieldPlan::Entry& entry,
                                      const char* name) {
  XMLFieldRecord& record = *_pRecord;
  const unsigned int array = record.firstChild(0, XMLFieldRecord::kTAG_ARRAY);
  if (array == XMLFieldRecord::kNONE) {
    if (record.firstBelow(0, XMLFieldRecord::kTAG_P) != XMLFieldRecord::kNONE ||
        record.firstBelow(0, XMLFieldRecord::kTAG_LINK) != XMLFieldRecord::kNONE)
      diagnosis(kesh::kWARNING, "ChunkProcessorXML : field <%s> holds no array; skipped.\n", name);
    return true;
  }
  const char* sizeText = record.attributeOf(array);
  int size = 0;
  if (sizeText == nullptr || !PrimitiveOperatorXML::parseInt(sizeText, size) || size < 0) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : array <%s> has no size.\n", name);
    return false;
  }
  if (entry.kind == FieldPlan::kFIELD_ARRAY) {
    // Every element needs a value element: a size beyond them is refused before anything is
    // allocated.
    const unsigned int nValues = record.countChildren(array, XMLFieldRecord::kTAG_P);
    if (static_cast<unsigned int>(size) > nValues) {
      diagnosis(kesh::kWARNING, "failed restoring from text");
      diagnosis(kesh::kERROR,
                "ChunkProcessorXML : array <%s> of object %d <%s> says size %d and holds %u "
                "values",
                name, _currentReadId(), nameOf(pObject->getRTTI()), size, nValues);
      return false;
    }
    if (!resizeArray(entry.pArray, pObject, size, name)) return false;
    PrimitiveOperator& op = *getPrimitiveOperator();
    record.beginValues(array);
    if (!entry.pArray->restoreElements(pObject, size, op)) {
      diagnosis(kesh::kWARNING, "failed restoring from text");
      diagnosis(kesh::kERROR,
                "ChunkProcessorXML : element %d of array <%s> of object %d <%s> cannot be read: %s",
                _failedElement(pObject, entry, array, size), name, _currentReadId(),
                nameOf(pObject->getRTTI()), PrimitiveOperator::getErrorText(op.getLastError()));
      return false;
    }
    return true;
  }
  const int nLinks = static_cast<int>(record.countChildren(array, XMLFieldRecord::kTAG_LINK));
  // Elements beyond the links stay empty; a size far beyond anything the document has held so
  // far is refused rather than allocated.
  if (size > nLinks && static_cast<unsigned long long>(size - nLinks) > _pSax->getBytesRead()) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : array <%s> of %d links is out of range.\n", name,
              size);
    return false;
  }
  if (size != nLinks) {
    diagnosis(kesh::kWARNING, "array size mismatch");
    diagnosis(kesh::kWARNING,
              "ChunkProcessorXML : array <%s> of object %d <%s> says size %d and holds %d links; "
              "%s",
              name, _currentReadId(), nameOf(pObject->getRTTI()), size, nLinks,
              size > nLinks ? "the elements beyond them stay empty"
                            : "the links beyond it are "
                              "dropped");
  }
  const int count = size < nLinks ? size : nLinks;
  if (!resizeArray(entry.pLinkArray, pObject, size, name)) return false;
  int k = 0;
  for (unsigned int i = record.node(array).firstChild; i != XMLFieldRecord::kNONE && k < count;
       i = record.node(i).nextSibling) {
    if (record.node(i).tag != XMLFieldRecord::kTAG_LINK) continue;
    int id = 0;
    const bool bValid = _linkIdOf(i, id);
    PendingLink pending = {pObject, &entry, k, id, _nFieldMatch, bValid};
    _links.append(pending);
    ++k;
  }
  return true;
}

// ---- the end of the document --------------------------------------------------------------------

int ChunkProcessorXML::_linkId(int globalId) const {
  const int localId = globalToLocalId(globalId);
  if (isLocalId(globalId) && localId >= 0 && localId < static_cast<int>(_leftOut.getSize()) &&
      _leftOut[static_cast<unsigned int>(localId)] != 0) {
    dprintf(3, "ChunkProcessorXML : a link to object #%d, which was left out, stays empty.\n",
            localId);
    return 0;
  }
  return globalId;
}

bool ChunkProcessorXML::_finishDocument() {
  // The sections.
  if (_bWide) {
    if (_nWideBodies != 1) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : a wide document (form=\"wide\") needs exactly "
                              "one <wide-body>, not %d.\n", _nWideBodies);
      return false;
    }
  } else if (_nWideBodies > 0) {
    diagnosis(kesh::kERROR,
              _nBodies == 0
                  ? "ChunkProcessorXML : the document has no <body>; its <wide-body> is read only "
                    "in a document whose <torvane> says form=\"wide\".\n"
                  : "ChunkProcessorXML : a <wide-body> belongs only to a document whose <torvane> "
                    "says form=\"wide\".\n");
    return false;
  } else if (_nBodies == 0) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : the document has no <body>.\n");
    return false;
  }
  const int n = static_cast<int>(_objects.getSize());
  if (_bWide && (!_bWideCountValid || _wideCount != n)) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorXML : the <wide-body> holds %d objects; its count says \"%.20s\".\n",
              n, _wideCountText.get());
    return false;
  }
  // The ids: each names one object of the document. The objects go to the database in id
  // order, so that it lists them as the stream numbers them (its object 0 is the root the writer
  // saved, whatever the order of the elements).
  allocLocalObjectList(n);
  _leftOut.setSize(static_cast<unsigned int>(n));
  Extensible<int, 64> elementOf;  // per local id, the object element naming it (-1: none)
  elementOf.setSize(static_cast<unsigned int>(n));
  for (int i = 0; i < n; ++i) {
    _leftOut[static_cast<unsigned int>(i)] = 0;
    elementOf[static_cast<unsigned int>(i)] = -1;
  }
  for (int i = 0; i < n; ++i) {
    const ReadObject& read = _objects[static_cast<unsigned int>(i)];
    if (read.localId >= n) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : object #%d has no id of the document.\n", i);
      return false;
    }
    const unsigned int slot = static_cast<unsigned int>(read.localId);
    if (elementOf[slot] >= 0) {
      diagnosis(kesh::kERROR, "ChunkProcessor : duplicate id(%d)", read.localId);
      return false;
    }
    elementOf[slot] = i;
    if (read.pObject == nullptr) _leftOut[slot] = 1;
  }
  for (int localId = 0; localId < n; ++localId) {
    ReadObject& read = _objects[static_cast<unsigned int>(elementOf[static_cast<unsigned int>(localId)])];
    if (read.pObject == nullptr) continue;
    // The database takes the reader's link, also when it refuses the object.
    Object* pObject = read.pObject;
    read.pObject = nullptr;
    if (!adoptReadObject(pObject, localId)) return false;
    if (!reportProgress(static_cast<unsigned long long>(localId))) return false;
  }
  // The exports, now that the objects are known.
  for (unsigned int k = 0; k < _exportIds.getSize(); ++k) {
    if (_exportIds[k] >= n) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : export #%u names no object of the document.\n",
                k);
      return false;
    }
  }
  if (!registExportList()) return false;
  // The links in document order (the first without a valid id fails the read); an element a
  // later field element of the same array cut off is gone.
  for (unsigned int k = 0; k < _links.getSize(); ++k) {
    const PendingLink& link = _links[k];
    if (!link.bValid) {
      diagnosis(kesh::kERROR,
                link.index < 0 ? "ChunkProcessorXML : field <%s> has a link without id.\n"
                               : "ChunkProcessorXML : array <%s> has a link without id.\n",
                _fieldMatches[link.match].name.get());
      return false;
    }
    const int id = _linkId(link.globalId);
    if (link.index < 0) {
      if (!resolveObjectField(link.pObject, link.pEntry->pLink, id)) return false;
    } else if (link.index < link.pEntry->pLinkArray->getArraySize(link.pObject)) {
      if (!resolveObjectField(link.pObject, link.pEntry->pLinkArray, link.index, id)) return false;
    }
  }
  _links.setSize(0);
  return acceptLocalObjects();
}

}  // namespace torvane
