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
// Writing produces the document's text (UTF-8, pretty printed) as it walks the objects and hands
// it to the stream in blocks; the first megabyte is held back, so a write that fails early leaves
// the stream untouched, and a database that may hold a long (so that a value met later may send
// the write to the wide document) is held back whole. The write fails, nothing more is written
// and write returns false when a value cannot be carried by XML (a String with control
// characters or invalid UTF-8), a database does not fit the original document while the wide one
// is not allowed (one report at error level), a link leads to an object that is neither in the
// database nor among its imports, or the stream takes less than it is given; when blocks had
// reached the stream by then, the report says the stream holds an incomplete document (which no
// reader takes: it is not well-formed). An enumeration value missing from its table leaves its
// field without a value element; the reader then keeps the field's default.
//
// Reading parses the stream with the XML library's SAX2 parser, fed in blocks (XMLSaxReader), as
// the bytes arrive: nothing holds the whole document. The header is read as it comes; each
// object is created when its element starts and each of its fields restored when the field's
// element ends, from a compact record of that element alone (XMLFieldRecord). What only the end
// of the document decides is kept in small lists: the objects with their ids (the database
// lists them in id order at the end, its object 0 being the root the writer saved), the links
// (bound once every object is known, a link to an object left out staying empty) and the
// export symbols. Then every object's postDeserialize runs. A header-only read stops after the
// header; a following parse goes on from there.
//
// Safety contract of the reader: the document is untrusted. The parser never validates, never
// loads or resolves anything outside the stream (no file, no network), refuses any document with
// a document type declaration (so no entity can expand) and runs under the library's security
// manager; errors of the library, and a stream that ends or fails before the document does, end
// the read as failed with a diagnosis at error level. Elements nest at most 32 deep. Every id is
// checked against the document's objects and imports, every count against what the document
// holds before anything is allocated for it, every field against the object's class (a field is
// restored only into an object whose class declares or inherits it). A failed read is reported
// at error level and destroys every object it created.
#pragma once

#include <torvane/ChunkProcessor.h>
#include <torvane/Extensible.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/Tree.h>

#include <cstring>

namespace torvane {

class ClassObject;
class LibraryBase;
class XMLFieldRecord;
class XMLSaxReader;
class XMLTextWriter;

class TORVANE_API ChunkProcessorXML : public ChunkProcessor {
 public:
  ChunkProcessorXML();
  // Finishes a pending header-only read first.
  ~ChunkProcessorXML() override;

  // Initialisations of the XML library made by processors that are still in force (a read in
  // progress, a header-only read not yet continued; writing needs no XML library).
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
  struct Events;
  friend struct Events;
  // An object element read: its object (null when left out; the reader holds its only link
  // until the end hands it to the database) and the local id its element names.
  struct ReadObject {
    Object* pObject;
    int localId;
  };
  // A link read, bound at the end: element `index` of a link array, or the link (index -1).
  // A link without a valid id fails the read at the end too (after the checks of the whole
  // document), reported with the field's name (`match`: its entry in _fieldMatches).
  struct PendingLink {
    Object* pObject;
    const FieldPlan::Entry* pEntry;
    int index;
    int globalId;
    unsigned int match;
    bool bValid;
  };
  // An import symbol read; its id is checked once the section's count is known.
  struct ImportSymbol {
    String label;
    int globalId;
    bool bValid;
  };

  // ---- reading (ChunkProcessorXMLReader.cpp) ----------------------------------------------------
  void preParsing() override;
  bool doParsing() override;
  void postParsing() override;
  // The parser's events, in document order; false ends the read as failed (reported).
  bool _onStart(const char* name, int depth);
  bool _onCharacters(const char* text, size_t length);
  bool _onEnd(int depth);
  // Tells the parser whether character data counts where the read now is.
  void _updateTextWanted();
  // The parts of the document as they start.
  bool _startRoot();
  bool _startHeader();
  bool _startInHeader(const char* name, int depth);
  bool _startBody(bool bWide, int depth);
  bool _startObject(int depth);
  bool _startField(int depth);
  // The innermost object element still open: its object, null when it was left out.
  Object* _currentReadObject() const;
  // The id of the innermost open object element, as the document gives it (0 outside one).
  int _currentReadId() const;
  // After restoreElements of `size` elements of array field `entry` from the array node `array`
  // failed: the index of the first element that cannot be read (-1 if none fails again).
  int _failedElement(Object* pObject, const FieldPlan::Entry& entry, unsigned int array, int size);
  bool _readLibrary();
  bool _readExport();
  bool _readImport();
  // The imports read, checked against their count once their section ended.
  bool _endImports();
  // The end of the document: the checks only the whole document allows, the objects handed to
  // the database in id order, the links bound, every object's acceptance.
  bool _finishDocument();
  // Restores the field whose record ended into the current object, by the kind of the field it
  // names; a field the object's class lacks is reported and skipped. False when the read must
  // fail (reported at error level).
  bool _restoreField();
  bool _restorePrimitive(Object* pObject, const FieldPlan::Entry& entry, const char* name);
  bool _restoreLink(Object* pObject, const FieldPlan::Entry& entry, const char* name);
  bool _restoreArray(Object* pObject, const FieldPlan::Entry& entry, const char* name);
  // The global id a "link" node of the record holds: false when it is no 16-bit number (in a
  // wide document: no 32-bit number).
  bool _linkIdOf(unsigned int linkNode, int& globalId);
  // The field a qualified name names: null when it is to be skipped (reported); `bFail` set
  // when the read must fail. Looked up once per name and read.
  const FieldObject* _lookUpField(const char* name, bool& bFail);
  // A link id of the document for binding: a local object that was left out becomes 0.
  int _linkId(int globalId) const;
  // Releases what a read holds apart from the database (objects not yet handed to it included).
  void _releaseRead();

  // ---- writing (ChunkProcessorXMLWriter.cpp) ----------------------------------------------------
  // Starts the document: its element, the header (_writeHeader) and the body.
  void preWriting() override;
  // The header: version, database name, meta texts, libraries, then the classes and symbols.
  void _writeHeader();
  // The classes with their own fields, for information.
  void _writeClasses();
  // The export and import symbols (sections only when the database has any).
  void _writeSymbols();
  // An element "symbol" with its global id and label; `what` names the label in a report.
  void _writeSymbol(const char* label, int globalId, const char* what);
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
  // True when a class of the database has a field of a type whose value may not fit the original
  // document (long, unsigned long, a program's own type).
  bool _mayNeedWide() const;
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
  // An element "link" with the id of `pTarget`.
  void _writeLink(const Object* pTarget);
  // A text attribute of the element just started; a text XML cannot carry fails the write.
  void _setAttribute(const char* name, const char* value, const char* what);
  // Fails the write for `text`, named `what` ("the database name"), which holds a character XML
  // cannot carry: the report says which and where.
  void _textFailed(const char* what, const char* text);
  // The qualified name of the current field / the class name of the current object, checked
  // once per write.
  const char* _qualifiedName();
  const char* _className(const ClassObject* pClass);
  // Checks `text` once and keeps it in the name pool under `pKey`; returns its offset there. A
  // text XML cannot carry fails the write (_textFailed, naming it `what`) and pools an empty name.
  unsigned int _poolName(const void* pKey, const char* text, const char* what);
  void _failWrite(const char* what);
  // The stream took less than it was given: reported once, the write fails.
  void _streamFailed();
  void _releaseWrite();

  bool _bLibrary;      // this processor holds an initialisation of the XML library
  bool _bWriteFailed;
  bool _bWide;        // the document written or read is a wide one
  bool _bNeedsWide;   // the original document cannot hold the database being written
  bool _bWideNext;    // the next pass writes the wide document (set by repeatWriting)
  String _misfit;     // why (the first misfit), for the report
  XMLTextWriter* _pOut;  // writing: the document's text (owned)

  // Reading.
  XMLSaxReader* _pSax;        // the parser of the read in progress (owned)
  Events* _pEvents;           // its event handler (owned)
  XMLFieldRecord* _pRecord;   // the field element being recorded (owned)
  bool _bHeaderDone;          // a header-only read has read the header
  bool _bDocumentRead;        // a header-only read has met the end of the document
  int _headerDepth;           // depth of the header being read; 0 outside
  bool _bHeaderSeen;
  int _librariesDepth;        // depth of the first "libraries" while inside it
  int _exportsDepth;          // the same for the first "exports" and "imports"
  int _importsDepth;
  bool _bLibrariesSeen, _bExportsSeen, _bImportsSeen;
  int _metaDepth;             // depth of the meta element whose text is being collected
  String _metaType;
  Extensible<char, 64> _metaText;
  int _bodyDepth;             // depth of the body being read; 0 outside
  int _skipDepth;             // depth of an element whose content is passed over; 0: none
  int _nBodies;
  int _nWideBodies;
  int _wideCount;             // the wide body's count attribute
  bool _bWideCountValid;
  String _wideCountText;
  int _fieldDepth;            // depth of the field being recorded; 0: none
  int _objectDepth[32];       // the open object elements (nested ones count too): their depth
  unsigned int _openObject[32];  // and their entry in _objects
  int _nOpenObjects;
  const ClassObject* _pReadClass;  // the class of the last object element, by its name
  String _readClassName;
  unsigned int _nMostObjects;  // the most object elements the document's form holds
  Extensible<ReadObject, 64> _objects;        // every object element in document order
  Extensible<PendingLink, 64> _links;         // the links read, bound at the end
  Extensible<ImportSymbol, 16> _imports;      // the imports of the first section, until it ends
  Extensible<int, 16> _exportIds;             // local id of each export read
  Extensible<unsigned char, 64> _leftOut;     // per local id, 1 when its object was left out

  // Writing: names checked once: per field its qualified name, per class its name (offsets into
  // the pool, 0-terminated).
  Extensible<char, 256> _namePool;
  _Tree<const void*, unsigned int> _nameIndex;
  const FieldObject* _pLastField;
  unsigned int _nLastFieldName;
  const ClassObject* _pLastClass;
  unsigned int _nLastClassName;

  // Reading: how the qualified field names met so far resolved.
  struct FieldMatch {
    const FieldObject* pField;  // null: skipped
    bool bFail;
    String name;                // the qualified name
  };
  struct TextCompare {
    bool operator()(const String& a, const String& b) const { return strcmp(a.get(), b.get()) < 0; }
    bool operator()(const char* a, const String& b) const { return strcmp(a, b.get()) < 0; }
    bool operator()(const String& a, const char* b) const { return strcmp(a.get(), b) < 0; }
  };
  _Tree<String, int, const char*, TextCompare> _fieldIndex;  // "<class>::<field>" -> match
  Extensible<FieldMatch, 32> _fieldMatches;
  unsigned int _nFieldMatch;  // the entry of _fieldMatches of the last name looked up
  String _fieldName;          // the qualified name of the field being recorded

  const ObjectDatabase::LinkRecord* _pLinkRecords;  // writing: the current object's links
  unsigned int _nLinkRecords;
  unsigned int _nLinkNext;

  static bool _wideDocumentAllowed;
};

}  // namespace torvane
