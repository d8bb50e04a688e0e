// ChunkProcessorXML.cpp - the XML object document: the writer builds a DOM tree and serialises it
// in one piece; the reader parses the whole input into a tree and rebuilds the database in three
// passes (objects, fields, acceptance).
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

#include "format/CPXMLDOM.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <climits>
#include <cstring>

namespace torvane {

static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh is a 16-bit character");

namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

// Element and attribute names of the document.
const XMLCh kTorvane[] = {'t', 'o', 'r', 'v', 'a', 'n', 'e', 0};
const XMLCh kHeader[] = {'h', 'e', 'a', 'd', 'e', 'r', 0};
const XMLCh kBody[] = {'b', 'o', 'd', 'y', 0};
const XMLCh kWideBody[] = {'w', 'i', 'd', 'e', '-', 'b', 'o', 'd', 'y', 0};
const XMLCh kForm[] = {'f', 'o', 'r', 'm', 0};
const XMLCh kWide[] = {'w', 'i', 'd', 'e', 0};
const XMLCh kCount[] = {'c', 'o', 'u', 'n', 't', 0};
const XMLCh kMeta[] = {'m', 'e', 't', 'a', 0};
const XMLCh kLibraries[] = {'l', 'i', 'b', 'r', 'a', 'r', 'i', 'e', 's', 0};
const XMLCh kLibrary[] = {'l', 'i', 'b', 'r', 'a', 'r', 'y', 0};
const XMLCh kClasses[] = {'c', 'l', 'a', 's', 's', 'e', 's', 0};
const XMLCh kClass[] = {'c', 'l', 'a', 's', 's', 0};
const XMLCh kField[] = {'f', 'i', 'e', 'l', 'd', 0};
const XMLCh kExports[] = {'e', 'x', 'p', 'o', 'r', 't', 's', 0};
const XMLCh kImports[] = {'i', 'm', 'p', 'o', 'r', 't', 's', 0};
const XMLCh kSymbol[] = {'s', 'y', 'm', 'b', 'o', 'l', 0};
const XMLCh kObject[] = {'o', 'b', 'j', 'e', 'c', 't', 0};
const XMLCh kLink[] = {'l', 'i', 'n', 'k', 0};
const XMLCh kArray[] = {'a', 'r', 'r', 'a', 'y', 0};
const XMLCh kVersion[] = {'v', 'e', 'r', 's', 'i', 'o', 'n', 0};
const XMLCh kDatabase[] = {'d', 'a', 't', 'a', 'b', 'a', 's', 'e', 0};
const XMLCh kType[] = {'t', 'y', 'p', 'e', 0};
const XMLCh kName[] = {'n', 'a', 'm', 'e', 0};
const XMLCh kSuper[] = {'s', 'u', 'p', 'e', 'r', 0};
const XMLCh kLabel[] = {'l', 'a', 'b', 'e', 'l', 0};
const XMLCh kId[] = {'i', 'd', 0};
const XMLCh kContainer[] = {'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r', 0};
const XMLCh kSize[] = {'s', 'i', 'z', 'e', 0};
const XMLCh kLS[] = {'L', 'S', 0};
const XMLCh kInputName[] = {'t', 'm', 'p', '_', 'm', 'e', 'm', 0};

// The deepest nesting of elements a document may have.
const int kMaxDepth = 32;

// The most entity references a document may expand; documents of this format use none.
const XMLSize_t kEntityExpansionLimit = 100;

const char* nameOf(const FieldObject* pField) {
  return pField != nullptr && pField->getFieldName() != nullptr ? pField->getFieldName() : "";
}

const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}

inline bool isElement(const DOMNode* pNode, const XMLCh* tag) {
  return pNode->getNodeType() == DOMNode::ELEMENT_NODE &&
         xercesc::XMLString::equals(pNode->getNodeName(), tag);
}

// The next node after `pNode` in document order within the subtree of `pRoot`, without
// recursion; `bDescend` false skips pNode's own children.
const DOMNode* nextInTree(const DOMNode* pNode, const DOMNode* pRoot, bool bDescend = true) {
  if (bDescend && pNode->getFirstChild() != nullptr) return pNode->getFirstChild();
  while (pNode != nullptr && pNode != pRoot) {
    if (pNode->getNextSibling() != nullptr) return pNode->getNextSibling();
    pNode = pNode->getParentNode();
  }
  return nullptr;
}

// Every element `tag` below `pRoot` (not pRoot itself), in document order.
void collect(const DOMNode* pRoot, const XMLCh* tag, Extensible<void*, 64>& out) {
  out.setSize(0);
  if (pRoot == nullptr) return;
  for (const DOMNode* p = nextInTree(pRoot, pRoot); p != nullptr; p = nextInTree(p, pRoot)) {
    if (isElement(p, tag)) out.append(const_cast<DOMNode*>(p));
  }
}

// The first element `tag` below `pRoot`, or null.
DOMElement* first(const DOMNode* pRoot, const XMLCh* tag) {
  if (pRoot == nullptr) return nullptr;
  for (const DOMNode* p = nextInTree(pRoot, pRoot); p != nullptr; p = nextInTree(p, pRoot)) {
    if (isElement(p, tag)) return static_cast<DOMElement*>(const_cast<DOMNode*>(p));
  }
  return nullptr;
}

// The first child element `tag` of `pParent`, or null.
DOMElement* firstChild(const DOMNode* pParent, const XMLCh* tag) {
  for (DOMNode* p = pParent->getFirstChild(); p != nullptr; p = p->getNextSibling()) {
    if (isElement(p, tag)) return static_cast<DOMElement*>(p);
  }
  return nullptr;
}

int countChildren(const DOMNode* pParent, const XMLCh* tag) {
  int n = 0;
  for (DOMNode* p = pParent->getFirstChild(); p != nullptr; p = p->getNextSibling()) {
    if (isElement(p, tag)) ++n;
  }
  return n;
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

// Writes an int as library characters.
void formatId(int value, XMLCh* out) {
  char text[16];
  PrimitiveOperatorXML::formatInt(value, text);
  int i = 0;
  for (; text[i] != 0; ++i) out[i] = static_cast<XMLCh>(text[i]);
  out[i] = 0;
}

// Collects the library's complaints about the document; the first becomes the diagnosis.
class ErrorCollector : public xercesc::DOMErrorHandler {
 public:
  bool handleError(const xercesc::DOMError& error) override {
    if (error.getSeverity() == xercesc::DOMError::DOM_SEVERITY_WARNING) return true;
    if (_nErrors++ == 0) {
      const xercesc::DOMLocator* pLocation = error.getLocation();
      _line = pLocation != nullptr ? static_cast<long long>(pLocation->getLineNumber()) : 0;
      _column = pLocation != nullptr ? static_cast<long long>(pLocation->getColumnNumber()) : 0;
      const XMLCh* message = error.getMessage();
      unsigned int k = 0;
      for (; message != nullptr && message[k] != 0 && k + 1 < sizeof(_message); ++k)
        _message[k] = message[k] < 0x80 ? static_cast<char>(message[k]) : '?';
      _message[k] = 0;
    }
    return false;  // stop at the first error
  }
  int _nErrors = 0;
  long long _line = 0;
  long long _column = 0;
  char _message[160] = {};
};

// Answers every request for an outside resource with nothing: a document never reaches a file
// or the network through the parser.
class NoResources : public xercesc::DOMLSResourceResolver {
 public:
  xercesc::DOMLSInput* resolveResource(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                                       const XMLCh* const, const XMLCh* const) override {
    return nullptr;
  }
};

// The parser of one read with its settings and helpers.
struct Parser {
  xercesc::DOMLSParser* pParser = nullptr;
  xercesc::SecurityManager security;
  ErrorCollector errors;
  NoResources resources;
};

// Creates the parser of `parser` with the reader's safety settings: plain, well-formed XML only
// (no validation, no namespaces, no schema), nothing loaded from outside, and no document type at
// all (its entities could expand without bound); the security manager bounds what is left.
void createSafeParser(Parser& parser, xercesc::DOMImplementationLS* pImplementation) {
  parser.pParser =
      pImplementation->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
  xercesc::DOMConfiguration* pConfig = parser.pParser->getDomConfig();
  pConfig->setParameter(xercesc::XMLUni::fgDOMValidate, false);
  pConfig->setParameter(xercesc::XMLUni::fgDOMNamespaces, false);
  pConfig->setParameter(xercesc::XMLUni::fgXercesSchema, false);
  pConfig->setParameter(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
  pConfig->setParameter(xercesc::XMLUni::fgXercesSkipDTDValidation, true);
  pConfig->setParameter(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
  pConfig->setParameter(xercesc::XMLUni::fgDOMDisallowDoctype, true);
  pConfig->setParameter(xercesc::XMLUni::fgDOMEntities, false);
  pConfig->setParameter(xercesc::XMLUni::fgDOMComments, false);
  parser.security.setEntityExpansionLimit(kEntityExpansionLimit);
  pConfig->setParameter(xercesc::XMLUni::fgXercesSecurityManager, &parser.security);
  pConfig->setParameter(xercesc::XMLUni::fgDOMResourceResolver,
                        static_cast<xercesc::DOMLSResourceResolver*>(&parser.resources));
  pConfig->setParameter(xercesc::XMLUni::fgDOMErrorHandler,
                        static_cast<xercesc::DOMErrorHandler*>(&parser.errors));
}

}  // namespace

bool ChunkProcessorXML::_wideDocumentAllowed = true;

ChunkProcessorXML::ChunkProcessorXML()
    : ChunkProcessor(ReaderVoice{"ChunkProcessorXML", "<", ">"}),
      _pDOM(nullptr),
      _bLibrary(false),
      _bDocumentRead(false),
      _bWriteFailed(false),
      _bWide(false),
      _bNeedsWide(false),
      _bWideNext(false),
      _nImportElems(0),
      _pParser(nullptr),
      _pInput(nullptr),
      _nInputSize(0),
      _pLastField(nullptr),
      _nLastFieldName(0),
      _pLastClass(nullptr),
      _nLastClassName(0),
      _pLinkRecords(nullptr),
      _nLinkRecords(0),
      _nLinkNext(0) {}

ChunkProcessorXML::~ChunkProcessorXML() {
  if (isHeaderPending()) postParsing();
  if (_pDOM != nullptr && _pDOM->_bWrite) _releaseWrite();
  postParsing();
}

int ChunkProcessorXML::getXMLLibraryUsers() { return CPXMLDOM::getLibraryUsers(); }

int ChunkProcessorXML::getMaxObjects() const {
  return _wideDocumentAllowed ? ObjectStreamFormat::kMaxWideObjects
                              : ObjectStreamFormat::kMaxObjects;
}

// ==== reading ====================================================================================

void ChunkProcessorXML::preParsing() {
  postParsing();
  _bDocumentRead = false;
  _bWide = false;
  _nImportElems = 0;
  _bLibrary = CPXMLDOM::initializeLibrary();
  if (!_bLibrary) return;
  _pDOM = KESH_NEW("(CPXMLDOM by ChunkProcessorXML)") CPXMLDOM;
  PrimitiveOperatorXML* pOperator =
      KESH_NEW("(PrimitiveOperatorXML by ChunkProcessorXML)") PrimitiveOperatorXML(_pDOM);
  pOperator->setTargetDatabase(getObjectDatabase());
  setPrimitiveOperator(pOperator);
}

void ChunkProcessorXML::postParsing() {
  Parser* pParser = static_cast<Parser*>(_pParser);
  if (pParser != nullptr) {
    // The parser owns the document it built.
    if (pParser->pParser != nullptr) pParser->pParser->release();
    delete pParser;
    _pParser = nullptr;
  }
  free(_pInput);
  _pInput = nullptr;
  _nInputSize = 0;
  delete getPrimitiveOperator();
  setPrimitiveOperator(nullptr);
  delete _pDOM;
  _pDOM = nullptr;
  _objectElems.setSize(0);
  _objectIds.setSize(0);
  _leftOut.setSize(0);
  _fieldIndex = _Tree<String, int, const char*, TextCompare>();
  _fieldMatches.setSize(0);
  if (_bLibrary) {
    _bLibrary = false;
    CPXMLDOM::terminateLibrary();
  }
}

bool ChunkProcessorXML::doParsing() {
  if (_bDocumentRead) return true;
  if (_pDOM == nullptr || getStream() == nullptr || getObjectDatabase() == nullptr) return false;
  unsigned int size = 0;
  bool bRead = _readInput(size) && _parseInput(size);
  // The input is no longer needed once the tree exists.
  free(_pInput);
  _pInput = nullptr;
  if (bRead) bRead = _readDocument();
  // The tree is released at once; the encoder and _pDOM stay until postParsing.
  Parser* pParser = static_cast<Parser*>(_pParser);
  if (pParser != nullptr) {
    if (pParser->pParser != nullptr) pParser->pParser->release();
    delete pParser;
    _pParser = nullptr;
  }
  if (_pDOM != nullptr) {
    _pDOM->_pDocument = nullptr;
    _pDOM->_pElemCurrentObject = nullptr;
    _pDOM->_pElemCurrentField = nullptr;
  }
  _objectElems.setSize(0);
  if (bRead && isBreakOnHeader()) _bDocumentRead = true;
  return bRead;
}

bool ChunkProcessorXML::_readInput(unsigned int& size) {
  // With a hint, one read of one and a half times the hint normally takes everything; without,
  // the buffer doubles from 64 KiB. Either way the whole stream is read, up to the cap.
  const unsigned int hint = getStreamSizeHint();
  unsigned long long capacity = hint != 0 ? hint + hint / 2ull + 1 : 65536;
  if (capacity > kMaxDocumentSize) capacity = kMaxDocumentSize;
  unsigned char* buffer =
      static_cast<unsigned char*>(KESH_MALLOC(static_cast<unsigned int>(capacity) + 1,
                                              "(ChunkProcessorXML input)"));
  unsigned long long used = 0;
  for (;;) {
    if (used == capacity) {
      // Room for one more byte tells whether the stream ends exactly at the cap.
      if (capacity >= kMaxDocumentSize) {
        unsigned char probe = 0;
        if (getStream()->read(&probe, 1) == 0) break;
        diagnosis(kesh::kERROR,
                  "ChunkProcessorXML : the document is longer than %u bytes; not read.\n",
                  kMaxDocumentSize);
        free(buffer);
        return false;
      }
      unsigned long long grown = capacity * 2;
      if (grown > kMaxDocumentSize) grown = kMaxDocumentSize;
      unsigned char* pGrown = static_cast<unsigned char*>(
          KESH_MALLOC(static_cast<unsigned int>(grown) + 1, "(ChunkProcessorXML input)"));
      memcpy(pGrown, buffer, static_cast<size_t>(used));
      free(buffer);
      buffer = pGrown;
      capacity = grown;
    }
    const unsigned int got =
        getStream()->read(buffer + used, static_cast<unsigned int>(capacity - used));
    if (got == 0) break;
    used += got;
  }
  buffer[used] = 0;
  _pInput = buffer;
  _nInputSize = static_cast<unsigned int>(used);
  size = static_cast<unsigned int>(used);
  return true;
}

bool ChunkProcessorXML::_parseInput(unsigned int size) {
  if (size == 0) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : the stream is empty.\n");
    return false;
  }
  Parser* pParser = new Parser;  // the library's objects, not tracked
  _pParser = pParser;
  xercesc::DOMDocument* pDocument = nullptr;
  const char* failure = nullptr;
  try {
    xercesc::DOMImplementation* pImplementation =
        xercesc::DOMImplementationRegistry::getDOMImplementation(kLS);
    if (pImplementation == nullptr) {
      failure = "no DOM implementation";
    } else {
      createSafeParser(*pParser, static_cast<xercesc::DOMImplementationLS*>(pImplementation));
      xercesc::MemBufInputSource* pSource = new xercesc::MemBufInputSource(
          reinterpret_cast<const XMLByte*>(_pInput), size, kInputName, false);
      xercesc::Wrapper4InputSource input(pSource, true);
      pDocument = pParser->pParser->parse(&input);
    }
  } catch (const xercesc::OutOfMemoryException&) {
    failure = "out of memory";
  } catch (const xercesc::XMLException&) {
    failure = "XML library error";
  } catch (const xercesc::DOMException&) {
    failure = "DOM error";
  } catch (...) {
    failure = "XML library error";
  }
  // The parser refuses a document type declaration with a complaint about the document's
  // structure: the refusal says what it is about.
  if ((failure != nullptr || pParser->errors._nErrors > 0) &&
      ObjectStreamFormat::declaresDocumentType(_pInput, size)) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorXML : a document type declaration (DOCTYPE) is not accepted.\n");
    return false;
  }
  if (failure == nullptr && pParser->errors._nErrors > 0) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : not a well-formed document (line %lld, column %lld): %s\n",
              pParser->errors._line, pParser->errors._column, pParser->errors._message);
    return false;
  }
  if (failure != nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : the document could not be parsed (%s).\n",
              failure);
    return false;
  }
  if (pDocument == nullptr || pDocument->getDocumentElement() == nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : the document is empty.\n");
    return false;
  }
  if (pDocument->getDoctype() != nullptr) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorXML : a document type declaration (DOCTYPE) is not accepted.\n");
    return false;
  }
  _pDOM->_pDocument = pDocument;
  return true;
}

bool ChunkProcessorXML::_readDocument() {
  xercesc::DOMDocument* pDocument = _pDOM->_pDocument;
  // Documents of this format nest seven levels deep (torvane, body, object, field, array, Image,
  // rawdata); anything far deeper is refused before the library is asked for a text content,
  // which it would collect recursively.
  int depth = 0;
  for (const DOMNode* p = pDocument->getDocumentElement(); p != nullptr;) {
    if (p->getFirstChild() != nullptr) {
      p = p->getFirstChild();
      if (++depth > kMaxDepth) {
        diagnosis(kesh::kERROR, "ChunkProcessorXML : the document nests deeper than %d levels.\n",
                  kMaxDepth);
        return false;
      }
      continue;
    }
    while (p != nullptr && p->getNextSibling() == nullptr) {
      p = p->getParentNode();
      --depth;
      if (depth < 0) p = nullptr;
    }
    if (p != nullptr) p = p->getNextSibling();
  }
  void* pHeader = nullptr;
  void* pBody = nullptr;
  if (!_findSections(pHeader, pBody) || !_collectObjects(pBody)) return false;
  static_cast<PrimitiveOperatorXML*>(getPrimitiveOperator())->setWideDocument(_bWide);
  if (pHeader != nullptr && !_readHeader(pHeader)) return false;
  return _createObjects() && _restoreFields() && acceptLocalObjects();
}

bool ChunkProcessorXML::_findSections(void*& pHeaderElem, void*& pBodyElem) {
  xercesc::DOMDocument* pDocument = _pDOM->_pDocument;
  const DOMElement* pRoot = pDocument->getDocumentElement();
  // The form: an original document has no "form" attribute; "wide" is the only other form.
  _bWide = false;
  if (pRoot->hasAttribute(kForm)) {
    if (!xercesc::XMLString::equals(pRoot->getAttribute(kForm), kWide)) {
      const char* form = _pDOM->fromXML(pRoot->getAttribute(kForm));
      diagnosis(kesh::kERROR, "ChunkProcessorXML : the document's form \"%.40s\" is unknown.\n",
                form != nullptr ? form : "?");
      return false;
    }
    _bWide = true;
  }
  // The first "header", the first "body" and the first "wide-body" anywhere in the document; a
  // body's subtree holds the objects, not further sections: it is not searched.
  DOMElement* pHeader = nullptr;
  DOMElement* pBody = nullptr;
  DOMElement* pWideBody = nullptr;
  int nBodies = 0;
  int nWideBodies = 0;
  for (const DOMNode* p = pRoot; p != nullptr;) {
    const bool bBody = isElement(p, kBody);
    const bool bWideBody = !bBody && isElement(p, kWideBody);
    if (bBody) {
      if (nBodies++ == 0) pBody = static_cast<DOMElement*>(const_cast<DOMNode*>(p));
    } else if (bWideBody) {
      if (nWideBodies++ == 0) pWideBody = static_cast<DOMElement*>(const_cast<DOMNode*>(p));
    } else if (pHeader == nullptr && isElement(p, kHeader)) {
      pHeader = static_cast<DOMElement*>(const_cast<DOMNode*>(p));
    }
    p = nextInTree(p, pDocument, !bBody && !bWideBody);
  }
  pHeaderElem = pHeader;
  if (_bWide) {
    // A wide document never has a "body": a reader of the original document must find none.
    if (nBodies > 0) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : a wide document (form=\"wide\") holds its "
                              "objects in <wide-body>, not in <body>.\n");
      return false;
    }
    if (nWideBodies != 1) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : a wide document (form=\"wide\") needs exactly "
                              "one <wide-body>, not %d.\n", nWideBodies);
      return false;
    }
    pBodyElem = pWideBody;
    return true;
  }
  if (nWideBodies > 0) {
    // The form was lost or never written: the ids of the wide body are not read by the rules of
    // the original document.
    diagnosis(kesh::kERROR,
              nBodies == 0
                  ? "ChunkProcessorXML : the document has no <body>; its <wide-body> is read only "
                    "in a document whose <torvane> says form=\"wide\".\n"
                  : "ChunkProcessorXML : a <wide-body> belongs only to a document whose <torvane> "
                    "says form=\"wide\".\n");
    return false;
  }
  if (pBody == nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : the document has no <body>.\n");
    return false;
  }
  if (nBodies > 1) diagnosis(kesh::kWARNING, "multiple <body> section");
  pBodyElem = pBody;
  return true;
}

bool ChunkProcessorXML::_collectObjects(void* pBodyElem) {
  const DOMElement* pBody = static_cast<const DOMElement*>(pBodyElem);
  collect(pBody, kObject, _objectElems);
  // The original document addresses kMaxObjects; a wide one as many as a database and the local
  // list hold (its ids would reach further).
  const unsigned int most = static_cast<unsigned int>(
      _bWide ? std::min(ObjectDatabase::kMaxTableObjects, getLocalListCapacity())
             : ObjectStreamFormat::kMaxObjects);
  if (_objectElems.getSize() > most) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : %u objects are more than a document can address.\n",
              _objectElems.getSize());
    return false;
  }
  const int n = static_cast<int>(_objectElems.getSize());
  if (_bWide) {
    const char* countText = _pDOM->fromXML(pBody->getAttribute(kCount));
    int count = 0;
    if (countText == nullptr || !PrimitiveOperatorXML::parseInt(countText, count) || count != n) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorXML : the <wide-body> holds %d objects; its count says \"%.20s\".\n",
                n, countText != nullptr ? countText : "");
      return false;
    }
  }
  allocLocalObjectList(n);
  _objectIds.setSize(static_cast<unsigned int>(n));
  _leftOut.setSize(static_cast<unsigned int>(n));
  if (n > 0) memset(_leftOut.getPtr(0), 0, static_cast<size_t>(n));
  return true;
}

bool ChunkProcessorXML::_readHeader(void* pHeaderElem) {
  const DOMElement* pHeader = static_cast<const DOMElement*>(pHeaderElem);
  const char* name = _pDOM->fromXML(pHeader->getAttribute(kDatabase));
  if (name == nullptr) return false;
  getObjectDatabase()->setDatabaseName(name);
  // The import symbols the list reads (every "symbol" below its first section).
  {
    Extensible<void*, 64> imports;
    collect(first(pHeader, kImports), kSymbol, imports);
    _nImportElems = static_cast<int>(imports.getSize());
  }
  // The meta texts anywhere below the header; of each list, the first section.
  return _readEach(pHeader, kMeta, &ChunkProcessorXML::_readMeta) &&
         _readEach(first(pHeader, kLibraries), kLibrary, &ChunkProcessorXML::_readLibrary) &&
         _readEach(first(pHeader, kExports), kSymbol, &ChunkProcessorXML::_readExport) &&
         _readEach(first(pHeader, kImports), kSymbol, &ChunkProcessorXML::_readImport);
}

bool ChunkProcessorXML::_readEach(const void* pSection, const void* tag, ElementReader read) {
  if (pSection == nullptr) return true;
  Extensible<void*, 64> elems;
  collect(static_cast<const DOMNode*>(pSection), static_cast<const XMLCh*>(tag), elems);
  for (unsigned int i = 0; i < elems.getSize(); ++i) {
    if (!(this->*read)(elems[i], i)) return false;
  }
  return true;
}

bool ChunkProcessorXML::_readMeta(const void* pElem, unsigned int) {
  const DOMElement* pMeta = static_cast<const DOMElement*>(pElem);
  // The kind is kept aside: reading the text reuses the conversion buffer.
  const char* kind = _pDOM->fromXML(pMeta->getAttribute(kType));
  if (kind == nullptr) return false;
  String type;
  type.set(kind);
  const char* text = _pDOM->fromXML(CPXMLDOM::textOf(pMeta));
  if (text == nullptr) return false;
  getObjectDatabase()->setMetaInfo(type.get(), text);
  return true;
}

bool ChunkProcessorXML::_readLibrary(const void* pElem, unsigned int) {
  const DOMElement* pLibraryElem = static_cast<const DOMElement*>(pElem);
  const char* versionText = _pDOM->fromXML(pLibraryElem->getAttribute(kVersion));
  int version = 0;
  if (versionText == nullptr || !PrimitiveOperatorXML::parseInt(versionText, version)) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : a library has no version number.\n");
    return false;
  }
  const char* libraryName = _pDOM->fromXML(pLibraryElem->getAttribute(kName));
  if (libraryName == nullptr) return false;
  ObjectSystem* pSystem = Object::getObjectSystem();
  const LibraryBase* pLibrary =
      pSystem != nullptr ? pSystem->getLibraryByName(libraryName) : nullptr;
  if (pLibrary == nullptr) {
    diagnosis(kesh::kERROR, "library not found <%s> \n", libraryName);
    return false;
  }
  if (!pLibrary->testVersion(version)) {
    diagnosis(kesh::kERROR, "library <%s> rejects version %d \n", libraryName, version);
    return false;
  }
  getObjectDatabase()->addLibrary(pLibrary);
  getObjectDatabase()->setLocalLibraryVersion(pLibrary, version);
  return true;
}

bool ChunkProcessorXML::_readExport(const void* pElem, unsigned int index) {
  const DOMElement* pSymbol = static_cast<const DOMElement*>(pElem);
  int localId = 0;
  if (!_localIdOf(pSymbol, localId)) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : export #%u names no object of the document.\n",
              index);
    return false;
  }
  const char* label = _pDOM->fromXML(pSymbol->getAttribute(kLabel));
  if (label == nullptr) return false;
  appendExportSymbol(label, localId);
  return true;
}

bool ChunkProcessorXML::_readImport(const void* pElem, unsigned int index) {
  const DOMElement* pSymbol = static_cast<const DOMElement*>(pElem);
  const char* idText = _pDOM->fromXML(pSymbol->getAttribute(kId));
  int id = 0;
  // The original document numbers at most kMaxImports imports; a wide one no more than it lists
  // (so that no id makes the import list grow beyond the document).
  const int most = _bWide ? std::min(_nImportElems, ObjectStreamFormat::kMaxWideImports)
                          : ObjectStreamFormat::kMaxImports;
  if (idText == nullptr || !PrimitiveOperatorXML::parseInt(idText, id) || !isExternalId(id) ||
      globalToExternalId(id) >= most) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : import #%u has no import id.\n", index);
    return false;
  }
  const char* label = _pDOM->fromXML(pSymbol->getAttribute(kLabel));
  if (label == nullptr) return false;
  appendImportSymbol(label, globalToExternalId(id));
  return true;
}

bool ChunkProcessorXML::_localIdOf(const void* pElem, int& localId) {
  const char* idText = _pDOM->fromXML(static_cast<const DOMElement*>(pElem)->getAttribute(kId));
  int id = 0;
  if (idText == nullptr || !PrimitiveOperatorXML::parseInt(idText, id) || !isLocalId(id))
    return false;
  localId = globalToLocalId(id);
  return localId >= 0 && localId < getNumLocalObjectList();
}

bool ChunkProcessorXML::_linkIdOf(const void* pLinkElem, int& globalId) {
  const char* idText = _pDOM->fromXML(static_cast<const DOMElement*>(pLinkElem)->getAttribute(kId));
  return idText != nullptr && PrimitiveOperatorXML::parseInt(idText, globalId) &&
         (_bWide || (globalId >= SHRT_MIN && globalId <= SHRT_MAX));
}

bool ChunkProcessorXML::_createObjects() {
  ObjectSystem* pSystem = Object::getObjectSystem();
  const int n = static_cast<int>(_objectElems.getSize());
  const ClassObject* pLastClass = nullptr;
  const XMLCh* lastName = nullptr;
  String className;
  // The class of each local id, found in document order; the objects are then created in id
  // order, so that the database lists them as the stream numbers them (its object 0 is the
  // root the writer saved, whatever the order of the elements).
  Extensible<const ClassObject*, 64> classes;
  classes.setSize(static_cast<unsigned int>(n));
  for (int i = 0; i < n; ++i) classes[static_cast<unsigned int>(i)] = nullptr;
  for (int i = 0; i < n; ++i) {
    const DOMElement* pElem = static_cast<const DOMElement*>(_objectElems[static_cast<unsigned int>(i)]);
    _objectIds[static_cast<unsigned int>(i)] = -1;
    int localId = 0;
    if (!_localIdOf(pElem, localId)) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : object #%d has no id of the document.\n", i);
      return false;
    }
    // Objects of one class usually follow each other: the class is looked up when it changes.
    const XMLCh* name = pElem->getAttribute(kClass);
    const ClassObject* pClass = pLastClass;
    if (lastName == nullptr || !xercesc::XMLString::equals(name, lastName)) {
      const char* text = _pDOM->fromXML(name);
      if (text == nullptr) return false;
      className.set(text);
      pClass = pSystem != nullptr ? pSystem->getClassByName(className.get()) : nullptr;
      pLastClass = pClass;
      lastName = name;
    }
    if (pClass == nullptr) diagnosis(kesh::kERROR, "no such class <%s>\n", className.get());
    const unsigned int slot = static_cast<unsigned int>(localId);
    if (_leftOut[slot] != 0 || classes[slot] != nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessor : duplicate id(%d)", localId);
      return false;
    }
    if (pClass == nullptr) {
      _leftOut[slot] = 1;
      continue;
    }
    classes[slot] = pClass;
    _objectIds[static_cast<unsigned int>(i)] = localId;
  }
  for (int localId = 0; localId < n; ++localId) {
    const ClassObject* pClass = classes[static_cast<unsigned int>(localId)];
    if (pClass != nullptr && createLocalObject(pClass, localId, localId) == nullptr) return false;
  }
  return registExportList();
}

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

const FieldObject* ChunkProcessorXML::_lookUpField(const char* name, bool& bFail) {
  bFail = false;
  const int known = _fieldIndex.find(name);
  if (known >= 0) {
    const FieldMatch& match = _fieldMatches[static_cast<unsigned int>(_fieldIndex.getValue(known))];
    bFail = match.bFail;
    return match.pField;
  }
  FieldMatch match = {nullptr, false};
  // "<class>::<field>": the class is everything before the last "::" (class names carry their
  // namespaces, field names none); a name needs a namespace, so at least two "::".
  const char* firstSep = strstr(name, "::");
  const char* lastSep = nullptr;
  for (const char* p = firstSep; p != nullptr; p = strstr(p + 2, "::")) lastSep = p;
  if (firstSep == nullptr || lastSep == firstSep) {
    diagnosis(kesh::kERROR, "error in class syntax");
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
  }
  String key;
  key.set(name);
  _fieldIndex.insert(key, static_cast<int>(_fieldMatches.getSize()));
  _fieldMatches.append(match);
  bFail = match.bFail;
  return match.pField;
}

bool ChunkProcessorXML::_restoreFields() {
  const int n = static_cast<int>(_objectElems.getSize());
  for (int i = 0; i < n; ++i) {
    if (!reportProgress(static_cast<unsigned long long>(i))) return false;
    DOMElement* pElem = static_cast<DOMElement*>(_objectElems[static_cast<unsigned int>(i)]);
    _pDOM->_pElemCurrentObject = pElem;
    const int localId = _objectIds[static_cast<unsigned int>(i)];
    Object* pObject = localId >= 0 ? getLocalObject(localId) : nullptr;
    if (pObject == nullptr) {
      diagnosis(kesh::kERROR, "skipped id in local objects. it cause unexpected crash");
      continue;
    }
    // The field elements of this object; those of an object element nested inside it belong to
    // that one.
    for (const DOMNode* p = nextInTree(pElem, pElem); p != nullptr;) {
      if (isElement(p, kObject)) {
        p = nextInTree(p, pElem, false);
        continue;
      }
      if (isElement(p, kField)) {
        if (!_restoreField(pObject, const_cast<DOMNode*>(p))) return false;
        p = nextInTree(p, pElem, false);
        continue;
      }
      p = nextInTree(p, pElem);
    }
  }
  return true;
}

bool ChunkProcessorXML::_arrayOf(void* pFieldElem, const char* name, void*& pArrayElem,
                                 int& size) {
  const DOMElement* pField = static_cast<const DOMElement*>(pFieldElem);
  DOMElement* pArray = firstChild(pField, kArray);
  pArrayElem = pArray;
  if (pArray == nullptr) {
    if (first(pField, CPXMLDOM::kTagP) != nullptr || first(pField, kLink) != nullptr)
      diagnosis(kesh::kWARNING, "ChunkProcessorXML : field <%s> holds no array; skipped.\n", name);
    return true;
  }
  const char* sizeText = _pDOM->fromXML(pArray->getAttribute(kSize));
  if (sizeText == nullptr || !PrimitiveOperatorXML::parseInt(sizeText, size) || size < 0) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : array <%s> has no size.\n", name);
    return false;
  }
  return true;
}

bool ChunkProcessorXML::_restoreField(Object* pObject, void* pFieldElem) {
  DOMElement* pField = static_cast<DOMElement*>(pFieldElem);
  _pDOM->_pElemCurrentField = pField;
  // The name is used in diagnoses after further texts were read: it has a buffer of its own.
  const char* name = _pDOM->nameFromXML(pField->getAttribute(kName));
  if (name == nullptr) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : a field name cannot be read.\n");
    return false;
  }
  bool bFail = false;
  const FieldObject* pDescriptor = _lookUpField(name, bFail);
  if (bFail) return false;
  if (pDescriptor == nullptr) return true;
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
      return _restorePrimitive(pObject, *pEntry, pField, name);
    case FieldPlan::kFIELD_OBJECT:
      return _restoreLink(pObject, *pEntry, pField, name);
    case FieldPlan::kFIELD_ARRAY:
    case FieldPlan::kFIELD_OBJECT_ARRAY: {
      void* pArray = nullptr;
      int size = 0;
      if (!_arrayOf(pField, name, pArray, size)) return false;
      if (pArray == nullptr) return true;
      return pEntry->kind == FieldPlan::kFIELD_ARRAY
                 ? _restorePrimitiveArray(pObject, *pEntry, pArray, size, name)
                 : _restoreLinkArray(pObject, *pEntry, pArray, size, name);
    }
    default:
      return true;
  }
}

bool ChunkProcessorXML::_restorePrimitive(Object* pObject, const FieldPlan::Entry& entry,
                                          void* pFieldElem, const char* name) {
  const DOMElement* pField = static_cast<const DOMElement*>(pFieldElem);
  if (firstChild(pField, CPXMLDOM::kTagP) == nullptr) {
    if (first(pField, kLink) != nullptr || first(pField, kArray) != nullptr)
      diagnosis(kesh::kWARNING, "ChunkProcessorXML : field <%s> holds no value; skipped.\n", name);
    return true;
  }
  PrimitiveOperator& op = *getPrimitiveOperator();
  _pDOM->beginValues(false, nullptr);
  if (!entry.pPrimitive->restore(pObject, op)) {
    diagnosis(kesh::kWARNING, "failed restoring from text");
    diagnosis(kesh::kERROR, "ChunkProcessorXML : field <%s> of <%s> cannot be read: %s.\n", name,
              nameOf(pObject->getRTTI()), PrimitiveOperator::getErrorText(op.getLastError()));
    return false;
  }
  return true;
}

bool ChunkProcessorXML::_restoreLink(Object* pObject, const FieldPlan::Entry& entry,
                                     void* pFieldElem, const char* name) {
  const DOMElement* pField = static_cast<const DOMElement*>(pFieldElem);
  const DOMElement* pLink = firstChild(pField, kLink);
  if (pLink == nullptr) {
    if (first(pField, CPXMLDOM::kTagP) != nullptr || first(pField, kArray) != nullptr)
      diagnosis(kesh::kWARNING, "ChunkProcessorXML : field <%s> holds no link; skipped.\n", name);
    return true;
  }
  int id = 0;
  if (!_linkIdOf(pLink, id)) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : field <%s> has a link without id.\n", name);
    return false;
  }
  return resolveObjectField(pObject, entry.pLink, _linkId(id));
}

bool ChunkProcessorXML::_restorePrimitiveArray(Object* pObject, const FieldPlan::Entry& entry,
                                               void* pArrayElem, int size, const char* name) {
  DOMElement* pArray = static_cast<DOMElement*>(pArrayElem);
  // Every element needs a value element: a size beyond them is refused before anything is
  // allocated.
  if (size > countChildren(pArray, CPXMLDOM::kTagP)) {
    diagnosis(kesh::kWARNING, "failed restoring from text");
    diagnosis(kesh::kERROR, "ChunkProcessorXML : array <%s> of %d elements holds fewer values.\n",
              name, size);
    return false;
  }
  if (!resizeArray(entry.pArray, pObject, size, name)) return false;
  PrimitiveOperator& op = *getPrimitiveOperator();
  _pDOM->beginValues(false, pArray);
  if (!entry.pArray->restoreElements(pObject, size, op)) {
    diagnosis(kesh::kWARNING, "failed restoring from text");
    diagnosis(kesh::kERROR, "ChunkProcessorXML : an element of <%s> cannot be read: %s.\n", name,
              PrimitiveOperator::getErrorText(op.getLastError()));
    return false;
  }
  return true;
}

bool ChunkProcessorXML::_restoreLinkArray(Object* pObject, const FieldPlan::Entry& entry,
                                          void* pArrayElem, int size, const char* name) {
  DOMElement* pArray = static_cast<DOMElement*>(pArrayElem);
  const int nLinks = countChildren(pArray, kLink);
  // Elements beyond the links stay empty; a size far beyond anything the document can hold
  // is refused rather than allocated.
  if (size > nLinks && static_cast<unsigned int>(size - nLinks) > _nInputSize) {
    diagnosis(kesh::kERROR, "ChunkProcessorXML : array <%s> of %d links is out of range.\n", name,
              size);
    return false;
  }
  if (size != nLinks) diagnosis(kesh::kWARNING, "array size mismatch");
  const int count = size < nLinks ? size : nLinks;
  if (!resizeArray(entry.pLinkArray, pObject, size, name)) return false;
  int k = 0;
  for (DOMNode* p = pArray->getFirstChild(); p != nullptr && k < count; p = p->getNextSibling()) {
    if (!isElement(p, kLink)) continue;
    int id = 0;
    if (!_linkIdOf(p, id)) {
      diagnosis(kesh::kERROR, "ChunkProcessorXML : array <%s> has a link without id.\n", name);
      return false;
    }
    if (!resolveObjectField(pObject, entry.pLinkArray, k, _linkId(id))) return false;
    ++k;
  }
  return true;
}

// ==== writing ====================================================================================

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
  char message[200];
  if (error == PrimitiveOperator::kERROR_OUT_OF_RANGE && !_bWide) {
    // Out of range in the original document: a long beyond 32 bits, which the wide one holds.
    snprintf(message, sizeof(message), "%s [%s] of <%s> holds a value beyond 32 bits", what,
             nameOf(_pCurrentField), nameOf(_pCurrentObject->getRTTI()));
    _needsWide(message);
    return;
  }
  snprintf(message, sizeof(message), "%s [%s] of <%s> cannot be written (error %d)", what,
           nameOf(_pCurrentField), nameOf(_pCurrentObject->getRTTI()), error);
  _failWrite(message);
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
  if (!_bWriteFailed) diagnosis(kesh::kERROR, "ChunkProcessorXML : %s; nothing written.\n", what);
  _bWriteFailed = true;
}

void ChunkProcessorXML::_setAttribute(void* pElem, const void* name, const char* value,
                                      const char* what) {
  const XMLCh* text = _pDOM->toXML(value);
  if (text == nullptr) {
    char message[160];
    snprintf(message, sizeof(message), "%s [%.40s] holds characters XML cannot carry", what,
             value != nullptr ? value : "");
    _failWrite(message);
    return;
  }
  static_cast<DOMElement*>(pElem)->setAttribute(static_cast<const XMLCh*>(name), text);
}

void ChunkProcessorXML::_setIntAttribute(void* pElem, const void* name, int value) {
  XMLCh text[16];
  formatId(value, text);
  static_cast<DOMElement*>(pElem)->setAttribute(static_cast<const XMLCh*>(name), text);
}

const void* ChunkProcessorXML::_qualifiedName() {
  const FieldObject* pField = _pCurrentField;
  if (pField != _pLastField) {
    const int known = _nameIndex.find(pField);
    if (known >= 0) {
      _nLastFieldName = _nameIndex.getValue(known);
    } else {
      String name;
      name.format("%s::%s", nameOf(pField->getRootClass()), nameOf(pField));
      _nLastFieldName =
          _poolName(pField, name.get(), "a field name holds characters XML cannot carry");
    }
    _pLastField = pField;
  }
  return _namePool.getPtr(_nLastFieldName);
}

const void* ChunkProcessorXML::_className(const ClassObject* pClass) {
  if (pClass != _pLastClass) {
    const int known = _nameIndex.find(pClass);
    _nLastClassName = known >= 0 ? _nameIndex.getValue(known)
                                 : _poolName(pClass, nameOf(pClass),
                                             "a class name holds characters XML cannot carry");
    _pLastClass = pClass;
  }
  return _namePool.getPtr(_nLastClassName);
}

unsigned int ChunkProcessorXML::_poolName(const void* pKey, const char* text,
                                          const char* pFailure) {
  const XMLCh* xml = _pDOM->toXML(text);
  if (xml == nullptr) {
    _failWrite(pFailure);
    xml = _pDOM->toXML("");
  }
  const unsigned int offset = _namePool.getSize();
  const unsigned int length = xercesc::XMLString::stringLen(xml) + 1;
  _namePool.append(reinterpret_cast<const char16_t*>(xml), length);
  _nameIndex.insert(pKey, offset);
  return offset;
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
  _pDOM = KESH_NEW("(CPXMLDOM by ChunkProcessorXML)") CPXMLDOM;
  _pDOM->_bWrite = true;
  if (misfit != nullptr && !_bWide) {
    // Only the original document is allowed: refused once, in postWriting.
    _needsWide(misfit);
    return;
  }
  _bLibrary = CPXMLDOM::initializeLibrary();
  if (!_bLibrary) {
    _failWrite("the XML library did not start");
    return;
  }
  try {
    _pDOM->_pImplementation = xercesc::DOMImplementationRegistry::getDOMImplementation(kLS);
    if (_pDOM->_pImplementation == nullptr) {
      _failWrite("the XML library has no DOM implementation");
      return;
    }
    _pDOM->_pDocument = _pDOM->_pImplementation->createDocument(nullptr, kTorvane, nullptr);
    DOMElement* pRoot = _pDOM->_pDocument->getDocumentElement();
    // The wide document's mark: its form, and a body a reader of the original document does not
    // know, with the object count.
    if (_bWide) pRoot->setAttribute(kForm, kWide);
    _writeHeader(pRoot);
    DOMElement* pBody = _pDOM->_pDocument->createElement(_bWide ? kWideBody : kBody);
    if (_bWide) _setIntAttribute(pBody, kCount, pDatabase->getNumObjects());
    _pDOM->_pElemBody = pBody;
    pRoot->appendChild(pBody);
  } catch (...) {
    _failWrite("the XML library failed building the document");
    return;
  }
  PrimitiveOperatorXML* pOperator =
      KESH_NEW("(PrimitiveOperatorXML by ChunkProcessorXML)") PrimitiveOperatorXML(_pDOM);
  pOperator->setTargetDatabase(getObjectDatabase());
  pOperator->setWideDocument(_bWide);
  setPrimitiveOperator(pOperator);
}

void ChunkProcessorXML::_writeHeader(void* pRootElem) {
  xercesc::DOMDocument* pDocument = _pDOM->_pDocument;
  const ObjectDatabase* pDatabase = getObjectDatabase();
  DOMElement* pHeader = pDocument->createElement(kHeader);
  _pDOM->_pElemHeader = pHeader;
  static_cast<DOMElement*>(pRootElem)->appendChild(pHeader);
  char version[16];
  // Informative: 1.0 for the original document, 2.0 for the wide one (its form is what counts).
  snprintf(version, sizeof(version), "%d.%d", _bWide ? 2 : 1, 0);
  _setAttribute(pHeader, kVersion, version, "the version");
  _setAttribute(pHeader, kDatabase, pDatabase->getDatabaseName(), "the database name");

  for (int key = ObjectDatabase::kMETA_COPYRIGHT; key < ObjectDatabase::kN_METAINFO; ++key) {
    const ObjectDatabase::METAINFO info = static_cast<ObjectDatabase::METAINFO>(key);
    const char* text = pDatabase->getMetaInfo(info);
    if (text == nullptr || text[0] == 0) continue;
    DOMElement* pMeta = pDocument->createElement(kMeta);
    _setAttribute(pMeta, kType, ObjectDatabase::getMetaInfoName(info), "a meta kind");
    const XMLCh* value = _pDOM->toXML(text);
    if (value == nullptr) {
      _failWrite("a meta text holds characters XML cannot carry");
      continue;
    }
    pMeta->appendChild(pDocument->createTextNode(value));
    pHeader->appendChild(pMeta);
  }

  DOMElement* pLibraries = pDocument->createElement(kLibraries);
  for (int i = 0; i < pDatabase->getNumLibraries(); ++i) {
    const LibraryBase* pLibrary = pDatabase->getLibrary(i);
    DOMElement* pLibraryElem = pDocument->createElement(kLibrary);
    _setAttribute(pLibraryElem, kName, pLibrary->getLibraryName(), "a library name");
    _setIntAttribute(pLibraryElem, kVersion, pLibrary->getVersion());
    pLibraries->appendChild(pLibraryElem);
  }
  pHeader->appendChild(pLibraries);
  _writeClasses(pHeader);
  _writeSymbols(pHeader);
}

void ChunkProcessorXML::_writeClasses(void* pHeaderElem) {
  xercesc::DOMDocument* pDocument = _pDOM->_pDocument;
  const ObjectDatabase* pDatabase = getObjectDatabase();
  DOMElement* pClasses = pDocument->createElement(kClasses);
  for (int i = 0; i < pDatabase->getNumClasses(); ++i) {
    const ClassObject* pClass = pDatabase->getClassObject(i);
    DOMElement* pClassElem = pDocument->createElement(kClass);
    _setAttribute(pClassElem, kName, nameOf(pClass), "a class name");
    if (pClass->getSuperClass() != nullptr)
      _setAttribute(pClassElem, kSuper, nameOf(pClass->getSuperClass()), "a class name");
    const FieldPlan& plan = pClass->getFieldPlan();
    for (unsigned int k = 0; k < plan.getOwnCount(); ++k) {
      const FieldObject* pField = plan[k].pField;
      DOMElement* pFieldElem = pDocument->createElement(kField);
      _setAttribute(pFieldElem, kName, nameOf(pField), "a field name");
      _setAttribute(pFieldElem, kType,
                    pField->getTypeName() != nullptr ? pField->getTypeName() : "", "a field type");
      pClassElem->appendChild(pFieldElem);
    }
    pClasses->appendChild(pClassElem);
  }
  static_cast<DOMElement*>(pHeaderElem)->appendChild(pClasses);
}

void ChunkProcessorXML::_writeSymbols(void* pHeaderElem) {
  const ObjectDatabase* pDatabase = getObjectDatabase();
  DOMElement* pHeader = static_cast<DOMElement*>(pHeaderElem);
  if (pDatabase->getNumExportSymbols() > 0) {
    DOMElement* pExports = _pDOM->_pDocument->createElement(kExports);
    for (int i = 0; i < pDatabase->getNumExportSymbols(); ++i) {
      const Object* pObject = pDatabase->getExportObject(i);
      KESH_ASSERT(pObject != 0);
      const int id = pDatabase->getObjectId(pObject);
      if (id < 0) {
        _failWrite("an export names no object of the database");
        continue;
      }
      pExports->appendChild(static_cast<DOMElement*>(
          _symbolElement(pDatabase->getExportSymbol(i), _globalIdOf(id), "an export symbol")));
    }
    pHeader->appendChild(pExports);
  }
  if (pDatabase->getNumImportSymbols() > 0) {
    DOMElement* pImports = _pDOM->_pDocument->createElement(kImports);
    for (int i = 0; i < pDatabase->getNumImportSymbols(); ++i) {
      // preWriting chose the form by the count.
      if (i >= (_bWide ? ObjectStreamFormat::kMaxWideImports : ObjectStreamFormat::kMaxImports)) {
        _failWrite("more imports than a document numbers");
        break;
      }
      pImports->appendChild(static_cast<DOMElement*>(
          _symbolElement(pDatabase->getImportSymbol(i), externalToGlobalId(i), "an import symbol")));
    }
    pHeader->appendChild(pImports);
  }
}

void* ChunkProcessorXML::_symbolElement(const char* label, int globalId, const char* what) {
  DOMElement* pSymbol = _pDOM->_pDocument->createElement(kSymbol);
  _setAttribute(pSymbol, kLabel, label, what);
  _setIntAttribute(pSymbol, kId, globalId);
  return pSymbol;
}

void ChunkProcessorXML::writeObjectBegin(int globalId) {
  _pLinkRecords = getObjectDatabase()->getRecordedLinks(globalToLocalId(globalId), _nLinkRecords);
  _nLinkNext = 0;
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  DOMElement* pObject = _pDOM->_pDocument->createElement(kObject);
  _pDOM->_pElemCurrentObject = pObject;
  _setIntAttribute(pObject, kId, globalId);
  pObject->setAttribute(kClass, static_cast<const XMLCh*>(_className(_pCurrentObject->getRTTI())));
}

void ChunkProcessorXML::writeObjectEnd() {
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  _pDOM->_pElemBody->appendChild(_pDOM->_pElemCurrentObject);
  _pDOM->_pElemCurrentObject = nullptr;
}

void ChunkProcessorXML::writeFieldBegin() {
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  KESH_ASSERT(_pDOM->_pElemCurrentObject != 0);
  DOMElement* pField = _pDOM->_pDocument->createElement(kField);
  _pDOM->_pElemCurrentField = pField;
  pField->setAttribute(kName, static_cast<const XMLCh*>(_qualifiedName()));
}

void ChunkProcessorXML::writeFieldEnd() {
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  KESH_ASSERT(_pDOM->_pElemCurrentObject != 0);
  _pDOM->_pElemCurrentObject->appendChild(_pDOM->_pElemCurrentField);
}

void ChunkProcessorXML::writePrimitiveValue() {
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  KESH_ASSERT(_pDOM->_pElemCurrentField != 0);
  KESH_ASSERT(_pCurrentObject != 0);
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_PRIMITIVE);
  PrimitiveOperator& op = *getPrimitiveOperator();
  _pDOM->beginValues(true, nullptr);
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

void* ChunkProcessorXML::_linkElement(const Object* pTarget) {
  DOMElement* pLink = _pDOM->_pDocument->createElement(kLink);
  _setIntAttribute(pLink, kId, _linkTarget(pTarget));
  return pLink;
}

void ChunkProcessorXML::writeObjectValue() {
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_OBJECT);
  const ObjectFieldAbstract* pField = _pCurrentEntry->pLink;
  _pDOM->_pElemCurrentField->appendChild(
      static_cast<DOMElement*>(_linkElement(pField->getObject(_pCurrentObject))));
}

void ChunkProcessorXML::writePrimitiveArray() {
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_ARRAY);
  const ArrayFieldAbstract* pField = _pCurrentEntry->pArray;
  PrimitiveOperator& op = *getPrimitiveOperator();
  const int n = pField->getArraySize(_pCurrentObject);
  DOMElement* pArray = _pDOM->_pDocument->createElement(kArray);
  _setAttribute(pArray, kContainer, pField->getTypeName() != nullptr ? pField->getTypeName() : "",
                "a field type");
  _setAttribute(pArray, kType, pField->getArgTypeName() != nullptr ? pField->getArgTypeName() : "",
                "an element type");
  _setIntAttribute(pArray, kSize, n);
  _pDOM->beginValues(true, pArray);
  pField->dumpElements(_pCurrentObject, n, op);
  const PrimitiveOperator::ERROR_PRIMITIVE_OPERATOR error = op.getLastError();
  if (error != PrimitiveOperator::kERROR_NONE) {
    // An element without value would shift every later one: an array is written whole or not.
    _valueFailed(error, "an element of");
    return;
  }
  _pDOM->_pElemCurrentField->appendChild(pArray);
}

void ChunkProcessorXML::writeObjectArray() {
  if (_bWriteFailed || _pDOM->_pDocument == nullptr) return;
  KESH_ASSERT(_pCurrentEntry != 0 && _pCurrentEntry->kind == FieldPlan::kFIELD_OBJECT_ARRAY);
  const ObjectArrayFieldAbstract* pField = _pCurrentEntry->pLinkArray;
  const int n = pField->getArraySize(_pCurrentObject);
  DOMElement* pArray = _pDOM->_pDocument->createElement(kArray);
  _setAttribute(pArray, kContainer, pField->getTypeName() != nullptr ? pField->getTypeName() : "",
                "a field type");
  const ClassObject* pElementClass = _pCurrentEntry->pLinkClass;
  _setAttribute(pArray, kType, nameOf(pElementClass), "an element type");
  _setIntAttribute(pArray, kSize, n);
  for (int k = 0; k < n; ++k)
    pArray->appendChild(static_cast<DOMElement*>(_linkElement(pField->getObjectByIndex(_pCurrentObject, k))));
  _pDOM->_pElemCurrentField->appendChild(pArray);
}

bool ChunkProcessorXML::postWriting() {
  bool bWritten = false;
  if (isCancelled()) {
    // The program cancelled: nothing is emitted (reported by the base).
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
  } else if (!_bWriteFailed && _pDOM != nullptr && _pDOM->_pDocument != nullptr) {
    xercesc::DOMLSSerializer* pWriter = nullptr;
    xercesc::DOMLSOutput* pOutput = nullptr;
    try {
      pWriter = static_cast<xercesc::DOMImplementationLS*>(_pDOM->_pImplementation)
                    ->createLSSerializer();
      xercesc::DOMConfiguration* pConfig = pWriter->getDomConfig();
      if (pConfig->canSetParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true))
        pConfig->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true);
      xercesc::MemBufFormatTarget target(1023);
      pOutput = static_cast<xercesc::DOMImplementationLS*>(_pDOM->_pImplementation)->createLSOutput();
      pOutput->setByteStream(&target);
      if (!pWriter->write(_pDOM->_pDocument, pOutput)) {
        _failWrite("the XML library could not serialise the document");
      } else {
        const XMLSize_t length = target.getLen();
        if (length > 0xFFFFFFFFu) {
          _failWrite("the document is longer than 4 GiB");
        } else {
          const unsigned int size = static_cast<unsigned int>(length);
          const unsigned int taken = getStream()->write(target.getRawBuffer(), size);
          bWritten = taken == size;
          if (!bWritten)
            diagnosis(kesh::kERROR, "ChunkProcessorXML : the stream took %u of %u bytes.\n",
                      taken, size);
        }
      }
    } catch (...) {
      _failWrite("the XML library could not serialise the document");
    }
    if (pOutput != nullptr) pOutput->release();
    if (pWriter != nullptr) pWriter->release();
  } else if (!_bWriteFailed) {
    _failWrite("no document");
  }
  _releaseWrite();
  return bWritten;
}

void ChunkProcessorXML::_releaseWrite() {
  delete getPrimitiveOperator();
  setPrimitiveOperator(nullptr);
  if (_pDOM != nullptr) {
    if (_pDOM->_pDocument != nullptr) _pDOM->_pDocument->release();
    delete _pDOM;
    _pDOM = nullptr;
  }
  _namePool.setSize(0);
  _nameIndex = _Tree<const void*, unsigned int>();
  _pLastField = nullptr;
  _pLastClass = nullptr;
  _pLinkRecords = nullptr;
  _nLinkRecords = 0;
  if (_bLibrary) {
    _bLibrary = false;
    CPXMLDOM::terminateLibrary();
  }
}

}  // namespace torvane
