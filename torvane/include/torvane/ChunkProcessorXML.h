// ChunkProcessorXML.h - ChunkProcessorXML, the XML object-document format.
//
// Writes one ObjectDatabase as one XML document and reads one back. The document element
// "torvane" holds a "header" (the database name, the meta texts, the libraries with their
// versions, the classes with their own fields as information, the export and import symbols)
// and a "body" with one "object" per object: its global id, its class name and one "field" per
// field of its class and super classes, named "<declaring class>::<field>", holding value
// elements ("p", see PrimitiveOperatorXML), a "link" or an "array". docs/xml-format.md
// describes the document and every decision of the reader.
//
// Two forms. The original document holds at most 22,767 objects (global ids 10001 to 32,767),
// 32,768 imports and long values of 32 bits. The wide document holds larger databases: its
// document element says form="wide", its objects lie in a "wide-body" (with the object count in
// its "count" attribute) instead of the "body", ids are 32-bit with the same scheme and long
// values are written in full. A reader of the original document finds no "body" in it and
// refuses it rather than cutting its ids. The writer writes the original document whenever the
// database fits it, byte for byte as ever, and otherwise, by itself, the wide one (unless
// setWideDocumentAllowed(false)): more objects or imports than the original document holds are
// known before writing; a write that meets a long beyond 32 bits starts again in the wide
// document (every object's preSerialize runs again) before anything reached the stream.
//
// Writing builds the whole tree in memory and hands the stream the serialised text (UTF-8,
// pretty printed) in one write. Nothing is written, and write returns false, when a value cannot
// be carried by XML (a String with control characters or invalid UTF-8), a database does not fit
// the original document while the wide one is not allowed (one report at error level), a link
// leads to an object that is neither in the database nor among its imports, or the stream takes
// less than the whole text. An enumeration value missing from its table leaves its
// field without a value element; the reader then keeps the field's default.
//
// Reading takes the whole stream into memory (growing, up to kMaxDocumentSize), parses it with
// the XML library into a tree and rebuilds the database in three passes: create every object,
// restore every field, call every object's postDeserialize. A header-only read reads the whole
// document; a following parse returns at once with it.
//
// Safety contract of the reader: the document is untrusted. The parser never validates, never
// loads or resolves anything outside the buffer (no file, no network), refuses any document with
// a document type declaration (so no entity can expand) and runs under the library's security
// manager; errors of the library end the read as failed with a diagnosis at error level. Every
// id is checked against the document's objects and imports, every count against what the
// document holds before anything is allocated, every field against the object's class (a field
// is restored only into an object whose class declares or inherits it); no walk of the tree
// recurses. A failed read is reported at error level and destroys every object it created.
#pragma once

#include <torvane/ChunkProcessor.h>
#include <torvane/Extensible.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/Tree.h>

#include <cstring>

namespace torvane {

class CPXMLDOM;
class ClassObject;
class LibraryBase;

class TORVANE_API ChunkProcessorXML : public ChunkProcessor {
 public:
  // The largest document the reader takes: 1 GiB. A longer stream fails the read.
  static const unsigned int kMaxDocumentSize = 1u << 30;

  ChunkProcessorXML();
  // Finishes a pending header-only read first.
  ~ChunkProcessorXML() override;

  // Initialisations of the XML library made by processors that are still in force (a read in
  // progress, a header-only read not yet continued).
  static int getXMLLibraryUsers();

  // ---- the wide document ------------------------------------------------------------------------
  // A database the original document cannot hold is written as a wide document (initially true;
  // process-wide, apart from the binary format's switch). A program whose peers read only the
  // original document switches it off: such a database is then refused with one diagnosis at
  // error level and nothing is written. Reading takes both documents either way.
  static void setWideDocumentAllowed(bool on) { _wideDocumentAllowed = on; }
  static bool getWideDocumentAllowed() { return _wideDocumentAllowed; }
  // kMaxWideObjects while the wide document is allowed, else kMaxObjects.
  int getMaxObjects() const override;
  // True after a write that chose the wide document, or a read of one.
  bool isWideDocument() const { return _bWide; }

 private:
  // ---- reading ----------------------------------------------------------------------------------
  void preParsing() override;
  bool doParsing() override;
  void postParsing() override;
  // Reads the stream into _pInput; false at error level beyond kMaxDocumentSize.
  bool _readInput(unsigned int& size);
  // Parses the input into _pDOM->_pDocument; false at error level for input that is not a
  // well-formed document of the accepted kind.
  bool _parseInput(unsigned int size);
  bool _readDocument();
  // Finds the section of the objects by the document's form: the first "body" of an original
  // document, the only "wide-body" of a wide one (form="wide"), and the first "header"; sets
  // _bWide. False after a diagnosis at error level for a document of neither form.
  bool _findSections(void*& pHeader, void*& pBody);
  // The object elements of the body, checked against the form's limits (and, in a wide document,
  // against the body's "count"); false after a diagnosis at error level.
  bool _collectObjects(void* pBody);
  // The header: the database name, the meta texts, the libraries (each must exist and accept
  // its version), the exports and the imports; false after a diagnosis at error level.
  bool _readHeader(void* pHeader);
  // Reads one element of a header section; `index` is its position there, for the reports.
  typedef bool (ChunkProcessorXML::*ElementReader)(const void* pElem, unsigned int index);
  // Every element `tag` below `pSection` in document order, each with `read`, up to the first
  // that fails; true for a null section.
  bool _readEach(const void* pSection, const void* tag, ElementReader read);
  bool _readMeta(const void* pElem, unsigned int index);
  bool _readLibrary(const void* pElem, unsigned int index);
  bool _readExport(const void* pElem, unsigned int index);
  bool _readImport(const void* pElem, unsigned int index);
  // The local id the "id" attribute of `pElem` names: false when it is no number or names no
  // object of the document.
  bool _localIdOf(const void* pElem, int& localId);
  // The global id the "id" attribute of a "link" element holds: false when it is no 16-bit
  // number (in a wide document: no 32-bit number).
  bool _linkIdOf(const void* pLinkElem, int& globalId);
  bool _createObjects();
  bool _restoreFields();
  // Restores one field element into `pObject` by the kind of the field it names, one function a
  // kind; a field the object's class lacks is reported and skipped. False when the read must
  // fail (reported at error level).
  bool _restoreField(Object* pObject, void* pFieldElem);
  bool _restorePrimitive(Object* pObject, const FieldPlan::Entry& entry, void* pFieldElem,
                         const char* name);
  bool _restoreLink(Object* pObject, const FieldPlan::Entry& entry, void* pFieldElem,
                    const char* name);
  // The two array kinds get the field's "array" element and its size (see _arrayOf).
  bool _restorePrimitiveArray(Object* pObject, const FieldPlan::Entry& entry, void* pArrayElem,
                              int size, const char* name);
  bool _restoreLinkArray(Object* pObject, const FieldPlan::Entry& entry, void* pArrayElem,
                         int size, const char* name);
  // The "array" element of a field element and its size: `pArrayElem` null (after a warning when
  // the field holds a single value instead) when there is none and the field is skipped; false
  // after an error diagnosis for a size that is no number >= 0.
  bool _arrayOf(void* pFieldElem, const char* name, void*& pArrayElem, int& size);
  // The field a qualified name names: null when it is to be skipped (reported); `bFail` set
  // when the read must fail. Looked up once per name and read.
  const FieldObject* _lookUpField(const char* name, bool& bFail);
  // A link id of the document for resolveObjectField: a local object that was left out becomes 0.
  int _linkId(int globalId) const;

  // ---- writing ----------------------------------------------------------------------------------
  // Starts the document: its element, the header (_writeHeader) and the body.
  void preWriting() override;
  // The header below `pRoot`: version, database name, meta texts, libraries, then the classes
  // and the symbols.
  void _writeHeader(void* pRoot);
  // The classes with their own fields, for information.
  void _writeClasses(void* pHeader);
  // The export and import symbols (sections only when the database has any).
  void _writeSymbols(void* pHeader);
  // A new element "symbol" with its label and global id; `what` names the label in a report.
  void* _symbolElement(const char* label, int globalId, const char* what);
  bool postWriting() override;
  // Asked after a failed pass: true (once) when the original document could not hold the
  // database and the wide one is allowed; the next pass then writes the wide document.
  bool repeatWriting() override;
  // The original document cannot hold the database (`why`, for the report): the pass stops; the
  // write starts again in the wide document, or fails with one report when that is not allowed.
  // Nothing happens after an earlier failure of the pass (already reported).
  void _needsWide(const char* why);
  // A value of the current field the operator refused with `error` (`what`: "field" or "an
  // element of", for the report): a misfit of the original document (a long beyond 32 bits:
  // _needsWide), or a failure of the write reported once.
  void _valueFailed(int error, const char* what);
  // The global id of a local id in the form being written.
  int _globalIdOf(int localId) const;
  void writeObjectBegin(int globalId) override;
  void writeObjectEnd() override;
  void writeFieldBegin() override;
  void writeFieldEnd() override;
  void writePrimitiveValue() override;
  void writeObjectValue() override;
  void writePrimitiveArray() override;
  void writeObjectArray() override;
  // The global id of a link target; a target outside the database and its imports fails the
  // write (0 returned).
  int _linkTarget(const Object* pTarget);
  // A new element "link" with the id of `pTarget`.
  void* _linkElement(const Object* pTarget);
  // A text attribute; a text XML cannot carry fails the write.
  void _setAttribute(void* pElem, const void* name, const char* value, const char* what);
  void _setIntAttribute(void* pElem, const void* name, int value);
  // The qualified name of the current field / the class name of the current object, converted
  // once per write.
  const void* _qualifiedName();
  const void* _className(const ClassObject* pClass);
  // Converts `text` once into the name pool under `pKey` and returns its offset there; a text
  // XML cannot carry fails the write with `pFailure` and pools an empty name.
  unsigned int _poolName(const void* pKey, const char* text, const char* pFailure);
  void _failWrite(const char* what);
  void _releaseWrite();

  CPXMLDOM* _pDOM;                  // owned; the state of the write or read in progress
  bool _bLibrary;                   // this processor holds an initialisation of the XML library
  bool _bDocumentRead;              // a header-only read has read the whole document
  bool _bWriteFailed;
  bool _bWide;        // the document written or read is a wide one
  bool _bNeedsWide;   // the original document cannot hold the database being written
  bool _bWideNext;    // the next pass writes the wide document (set by repeatWriting)
  String _misfit;     // why (the first misfit), for the report
  int _nImportElems;  // reading: the import symbols of the document (bounds a wide import id)
  void* _pParser;                   // the parser of a read, owned until the read ends
  unsigned char* _pInput;           // the document's bytes while they are parsed (owned)
  unsigned int _nInputSize;
  Extensible<void*, 64> _objectElems;  // reading: the "object" elements in document order
  Extensible<int, 64> _objectIds;      // reading: local id of each, -1 when left out
  Extensible<unsigned char, 64> _leftOut;  // reading: per local id, 1 when its object was left out

  // Names converted once: per field its qualified name, per class its name (offsets into the
  // pool, 0-terminated).
  Extensible<char16_t, 256> _namePool;
  _Tree<const void*, unsigned int> _nameIndex;
  const FieldObject* _pLastField;
  unsigned int _nLastFieldName;
  const ClassObject* _pLastClass;
  unsigned int _nLastClassName;

  // Reading: how the qualified field names met so far resolved.
  struct FieldMatch {
    const FieldObject* pField;  // null: skipped
    bool bFail;
  };
  struct TextCompare {
    bool operator()(const String& a, const String& b) const { return strcmp(a.get(), b.get()) < 0; }
    bool operator()(const char* a, const String& b) const { return strcmp(a, b.get()) < 0; }
    bool operator()(const String& a, const char* b) const { return strcmp(a.get(), b) < 0; }
  };
  _Tree<String, int, const char*, TextCompare> _fieldIndex;  // "<class>::<field>" -> match
  Extensible<FieldMatch, 32> _fieldMatches;

  const ObjectDatabase::LinkRecord* _pLinkRecords;  // writing: the current object's links
  unsigned int _nLinkRecords;
  unsigned int _nLinkNext;

  static bool _wideDocumentAllowed;
};

}  // namespace torvane
