// XMLDocumentParser.h - XMLDocumentParser, a generic streaming reader of the XML object document.
//
// The tool inspects XML documents (docs/xml-format.md) written by programs whose classes it does
// not have, and documents of any size. This reader takes the document from a Stream through the
// object library's SAX reader (torvane/src/format/XMLSaxReader.h: the parser settings of the
// library's own reader) and never holds the body: it keeps the header (database name, meta texts,
// libraries, the classes section when there is one, exports, imports) and hands each object to a
// handler when its element starts and each field element when it ends, recorded on its own (its
// value elements "p" with type word and text, its link ids, its array). The sections are found as
// the library finds them: the first "header"; in the original document the first "body" (another
// one is passed over), in the wide one (form="wide") the only "wide-body", whose count must be
// the number of its objects. A field records what the library reads of it: its direct value
// elements (an "Image" folds the raw data of its first inner value), its first "link" and its
// first "array" with that array's direct values or links.
//
// What a caller keeps is its choice: values and links beyond the element limit and text beyond
// the text limit are counted and checked but not stored, so memory follows what is shown (a dump
// holds one field element, a check nothing of the body). Besides, the reader keeps one bit per
// object id, the import labels and, until the imports are known, the links to imports met before
// them.
//
// Safety contract: the document is untrusted. The parse runs under the library's settings (no
// DTD, nothing loaded from outside, a document type refused, nesting at most 32 levels deep).
// Every number attribute must be a decimal number in range; object ids must be unique and name
// the document's objects (the original document at most 22,767, the wide one as many as the
// library's reader takes); exports, links and imports must name objects of the document or listed
// imports; every value text must be a value of its type word ("int", "long", "float", "double",
// "bool", "rawdata", "Image"; other words are texts); a field name needs a class part with its
// namespace; no object lies inside a field; an array's size must not exceed the values it holds.
// The first fault ends the parse with one line in getError() ("... (line N)"); once failed, the
// parser stays failed.
#pragma once

#include <torvane/ObjectStreamFormat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace torvane {
class Stream;
class XMLSaxReader;
}  // namespace torvane

namespace tvtool {

class XMLDocumentParser {
 public:
  // Texts of a value checked against its type word are kept whole up to this length; a longer
  // one (no writer makes one: numbers take at most a few dozen characters) is refused.
  static const size_t kMaxCheckedText = 4096;
  // Bytes of raw data kept for showing.
  static const size_t kRawHead = 16;

  struct Library {
    std::string name;
    int version = 0;
  };
  struct SchemaField {
    std::string name;
    std::string type;  // the field's type name as the writer gave it ("s32", "String", a class)
  };
  struct SchemaClass {
    std::string name;
    std::string super;  // empty for a class without super class
    std::vector<SchemaField> fields;
  };
  struct Export {
    std::string label;
    int id = 0;
  };
  struct Import {
    std::string label;
    int id = 0;  // -1 - its index
  };
  struct Header {
    bool seen = false;
    std::string version;  // as written ("1.0", "2.0"); not checked
    std::string name;
    std::vector<std::pair<int, std::string>> meta;  // kind (ObjectDatabase::METAINFO), text
    std::vector<Library> libraries;
    bool classesListed = false;  // the document has a "classes" section
    std::vector<SchemaClass> classes;
    std::vector<Export> exports;
    std::vector<Import> imports;  // in document order
  };

  // One value element "p".
  struct Value {
    std::string type;       // its type word
    std::string text;       // its text as written, up to the text limit (checked words: whole)
    size_t length = 0;      // the text's length in bytes
    uint32_t rawCount = 0;  // "rawdata" and "Image": the byte count
    std::string rawHead;    // and the first kRawHead bytes
  };
  // An array element below a field.
  struct Array {
    bool present = false;
    int size = 0;           // its "size"
    std::string container;  // its "container" and "type" attributes
    std::string elementType;
    std::vector<Value> values;  // its direct value elements, up to the element limit
    size_t valueCount = 0;      // all of them
    std::vector<int> links;     // its direct links' ids, up to the element limit
    size_t linkCount = 0;
  };
  // One field element, recorded whole.
  struct Field {
    enum Content { kNONE, kVALUE, kLINK, kARRAY };
    std::string name;           // the qualified name as written ("ns::Class::field")
    size_t fieldPart = 0;       // where the field's own name starts (after the last "::")
    Content first = kNONE;      // which of its value, link or array element comes first
    std::vector<Value> values;  // its direct value elements, up to the element limit
    size_t valueCount = 0;
    bool hasLink = false;  // its first direct link
    int link = 0;
    Array array;  // its first direct array
    long long line = 0;
    const char* fieldName() const { return name.c_str() + fieldPart; }
  };
  struct Object {
    size_t position = 0;  // in document order
    int id = 0;           // global id: 10001 + its index
    std::string className;
    long long line = 0;
    // Its index among the document's objects (the "#index" the tool shows).
    size_t index() const {
      return static_cast<size_t>(id - torvane::ObjectStreamFormat::kFirstObjectId);
    }
  };

  // Receives the body as it is read. A call that answers false ends the parse as failed (say why
  // with fail() first).
  class Handler {
   public:
    virtual ~Handler() {}
    // The body starts; the header read so far is complete unless another one follows the body.
    virtual bool onBody(XMLDocumentParser&) { return true; }
    virtual bool onObject(XMLDocumentParser&, const Object&) { return true; }
    // A field element of `object` (the innermost object element open) ended.
    virtual bool onField(XMLDocumentParser&, const Object& object, const Field& field) {
      (void)object;
      (void)field;
      return true;
    }
    virtual bool onObjectEnd(XMLDocumentParser&, const Object&) { return true; }
    // Each value element of a field (`inArray`: of its array) as it ends, checked, whether it is
    // kept or not; `field` holds what was read of the field so far (its name, its array's
    // attributes). An Image's raw data comes as part of the Image.
    virtual bool onValue(XMLDocumentParser&, const Object& object, const Field& field,
                         const Value& value, bool inArray) {
      (void)object;
      (void)field;
      (void)value;
      (void)inArray;
      return true;
    }
  };

  XMLDocumentParser();
  ~XMLDocumentParser();
  XMLDocumentParser(const XMLDocumentParser&) = delete;
  XMLDocumentParser& operator=(const XMLDocumentParser&) = delete;

  // Reads the whole document from `pStream` (not owned), calling `handler`; true when it is
  // sound. The XML library is started for the call. One parse per parser.
  bool parse(torvane::Stream* pStream, Handler& handler);

  // Values and links kept per field (and per array), and bytes kept of a text (a String, an enum
  // name, a text of an unknown word); unlimited at first. May change between fields.
  void setElementLimit(size_t n) { _nElementLimit = n; }
  void setTextLimit(size_t n) { _nTextLimit = n; }

  // Ends the parse as failed with `what` (a handler's reason); the line is added.
  void fail(const std::string& what);
  bool failed() const { return !_error.empty(); }
  // "<what> (line N)" or the XML parser's own failure; empty while sound.
  const std::string& getError() const { return _error; }

  bool isWide() const { return _bWide; }
  const Header& header() const { return _header; }
  // The label of the import with index k (id -1 - k), or null when none is listed (yet).
  const std::string* importLabel(size_t k) const;
  // One more than the largest import index listed (an index below it may still be unlisted).
  size_t getImportSlots() const { return _importSlot.size(); }
  // Objects read so far (all after a sound parse).
  size_t getObjectCount() const { return _nObjects; }
  // The count a wide document's "wide-body" states, once it has started (checked at the end of
  // the document); -1 without one or when it is no number.
  long long getStatedCount() const;
  // The most objects a document of this form may hold.
  size_t getMostObjects() const;
  // Bytes of the document taken from the stream (so far, or by the parse).
  unsigned long long getBytesRead() const;
  long long getLine() const;

 private:
  struct Events;
  struct ValueBuilder;
  struct PendingLink {
    int id;
    long long line;
    std::string where;
  };

  // Element events (depth 1: the document element).
  bool _start(const char* name, int depth);
  bool _characters(const char* text, size_t length);
  bool _end(int depth);
  void _updateTextWanted();

  bool _startRoot();
  bool _startInHeader(const char* name, int depth);
  bool _startBody(bool wideBody, int depth);
  bool _startObject(int depth);
  bool _startField(int depth);
  bool _startInField(const char* name, int depth);
  bool _endInField(int depth);
  bool _endImports();
  bool _finish();

  // The value element that ends: checked against its type word, then kept or folded.
  bool _endValue();
  // A link's id (`element`: its index in the field's array, -1 for the field's link) checked as
  // far as it can be before the end of the document.
  bool _checkLink(int id, long long element);
  static std::string _linkWhere(long long element, const std::string& field, size_t object);
  bool _checkImportLink(int id, long long line, const std::string& where);
  std::string _whereInField() const;
  bool _failAt(const std::string& what, long long line);
  // A handler's answer; false without a reason of the handler's gets one.
  bool _handled(bool goOn);
  // An attribute of the element starting; "" when it has none.
  const char* _attribute(const char* name);
  // `text` as a decimal int; false when it is none.
  static bool _number(const char* text, int& value);

  torvane::XMLSaxReader* _pSax = nullptr;  // during parse
  unsigned long long _nBytesRead = 0;      // after it
  Handler* _pHandler = nullptr;
  std::string _error;
  size_t _nElementLimit;
  size_t _nTextLimit;

  Header _header;
  bool _bWide = false;
  size_t _nMost = 0;

  // Where the reader stands: the depth of each open section (0: none open).
  int _headerDepth = 0;
  int _metaDepth = 0;
  int _librariesDepth = 0;
  int _classesDepth = 0;
  int _classDepth = 0;
  int _exportsDepth = 0;
  int _importsDepth = 0;
  int _bodyDepth = 0;
  int _skipDepth = 0;
  bool _bLibrariesSeen = false;
  bool _bClassesSeen = false;
  bool _bExportsSeen = false;
  bool _bImportsSeen = false;
  bool _bImportsKnown = false;
  int _nBodies = 0;
  int _nWideBodies = 0;
  std::string _wideCountText;
  long long _wideCountLine = 0;
  int _metaKind = 0;
  std::string _metaText;
  std::vector<std::string> _meta;  // per kind, the last text ("" with _metaSet false)
  std::vector<bool> _metaSet;

  // Objects.
  std::vector<std::pair<Object, int>> _open;  // open object elements and their depths
  size_t _nOpen = 0;                          // the first _nOpen slots of _open
  const std::pair<Object, int>& _top() const { return _open[_nOpen - 1]; }
  size_t _nObjects = 0;
  std::vector<uint64_t> _idSeen;  // one bit per local id
  int _nMaxId = 0;
  long long _maxIdLine = 0;
  size_t _maxIdPosition = 0;

  // The field element being read.
  int _fieldDepth = 0;
  Field _field;
  struct Level {
    int role;
    int builder;  // the value builder of a value element, else -1
  };
  std::vector<Level> _levels;            // below the field element, one per open element
  std::vector<ValueBuilder*> _builders;  // owned; one per open value element
  int _nOpenBuilders = 0;

  // Links and imports, settled at the end.
  int _nMaxLink = 0;
  long long _maxLinkLine = 0;
  std::string _maxLinkField;  // where the largest link id lies
  long long _maxLinkElement = -1;
  size_t _maxLinkObject = 0;
  std::vector<int> _importSlot;  // per import index, its position in header().imports, or -1
  std::vector<PendingLink> _pendingImportLinks;
};

}  // namespace tvtool
