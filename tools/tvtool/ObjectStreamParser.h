// ObjectStreamParser.h - ObjectStreamParser, a generic reader of the binary object stream.
//
// The tool inspects streams written by programs whose classes it does not have. This reader
// walks the documented layout (docs/binary-format.md) on its own: header, meta texts, name,
// libraries, the schema of the classes, exports, imports and every object record, cut into the
// values of the fields the schema names. It creates no objects and interprets no value; a value
// is a place in the caller's buffer. Both forms are read: the original one ("TRVX" / "XVRT") and
// the wide one ("TRVW" / "WVRT": 32-bit text counts, list ends, export ids and object count;
// the records' values keep their own widths, which the schema states).
//
// Safety contract: the bytes are untrusted. The reader never reads outside [data, data + size),
// checks every count against the bytes still left before it reserves anything, every class and
// super reference against the class list, every export id against the object count, and every
// object record against its recorded size, with the limits of the stream's form. Work and
// memory are bounded by the size of the input. Inputs larger than the largest stream the
// library writes (ObjectStreamFormat::kMaxStreamSize, below 4 GiB) are refused, so that every
// offset, record size and value length fits the 32 bits the layout gives it and Value keeps. A
// failure stops the parse, leaves what was read so far, and getError() names the section and
// the byte offset; once failed, the parser stays failed.
//
// parseObjects keeps every record and value (dump, verify and graph show or check them all);
// scanObjects hands them to the caller one record at a time and keeps none, so that a reader
// that only looks at values (info's reasons for the wide form) holds no table of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvtool {

class ObjectStreamParser {
 public:
  struct Field {
    std::string name;
    int flags = 0;
    int size = 0;  // storage size; 0: a u32 byte count precedes each value
  };
  // Where a name or text was read, for saying which one is long (ObjectStreamParser::longestName).
  struct Text {
    const char* what = "";  // "class", "field", "library", "export", "import", "database"
    std::string name;       // the text itself (the class of a field: "class.field")
    size_t length = 0;
  };
  struct Class {
    std::string name;
    int flags = 0;
    int superRef = 0;  // 1-based position in the class list, 0 for a root class
    std::vector<Field> fields;
    int nextWithFields = -1;  // nearest class up the chain (itself included) that has fields
    size_t chainFields = 0;   // fields of the class and all its super classes
  };
  struct Library {
    std::string name;
    int version = 0;
  };
  struct Export {
    std::string symbol;
    int id = 0;
  };
  // 16 bytes: a stream holds hundreds of thousands of values (streams are below 4 GiB, which
  // parseHeader checks, so offsets and lengths fit 32 bits).
  struct Value {
    int32_t classIndex = 0;  // 0-based index of the class declaring the field
    int32_t fieldIndex = 0;  // index in that class's fields
    uint32_t offset = 0;     // the value's bytes (after the count of a variable-size field)
    uint32_t length = 0;
  };
  struct Record {
    int classIndex = 0;    // 0-based
    size_t offset = 0;     // of the class reference
    size_t size = 0;       // bytes after the size word
    size_t firstValue = 0; // into values()
    size_t valueCount = 0;
  };

  // The magic, the header size, the id scheme and the limits of the layout are the library's
  // (torvane/ObjectStreamFormat.h), so the parser holds a stream to the limits the formats hold it
  // to.

  // Works on `size` bytes at `data`; the buffer must outlive the parser.
  ObjectStreamParser(const unsigned char* data, size_t size);

  // The 16-byte header: magic, version 1.x (the wide form: the widths 4, 4, 8, 0), payload size
  // equal to the bytes that follow.
  bool parseHeader();
  // Meta texts, name, libraries, classes, exports, imports (parses the header first if needed).
  bool parseSchema();
  // The object records and the padding (parses the schema first if needed).
  bool parseObjects();
  // Called by scanObjects for each object record in stream order with its values (`values`,
  // record.valueCount of them, valid during the call only; record.firstValue is 0). Returns
  // false to end the walk there.
  typedef std::function<bool(size_t index, const Record& record, const Value* values)>
      RecordVisitor;
  // Walks the object records as parseObjects reads them (parsing the schema first if needed)
  // but keeps none: records() and values() stay as they were, and parseObjects may still run
  // afterwards. True when the walk ended: every record and the padding were read and found sound,
  // or `visit` returned false; false (the parser then failed) at a broken record or padding.
  bool scanObjects(const RecordVisitor& visit);

  bool failed() const { return !_error.empty(); }
  const std::string& getError() const { return _error; }

  bool isBigEndian() const { return _bBigEndian; }
  // True for the wide form ("TRVW" / "WVRT").
  bool isWide() const { return _bWide; }
  // Width in bytes of a link id and of a text count: 2 in the original form, 4 in the wide one
  // (a name's count is 1 byte in the original form).
  size_t idWidth() const { return _bWide ? 4 : 2; }
  size_t textCountWidth() const { return _bWide ? 4 : 2; }
  // Width of a long / unsigned long value: 4 in the original form, 8 in the wide one.
  size_t longWidth() const { return _bWide ? 8 : 4; }
  int getMajor() const { return _nMajor; }
  int getMinor() const { return _nMinor; }
  uint32_t getPayloadSize() const { return _nPayloadSize; }
  uint32_t getStoredCRC() const { return _nStoredCRC; }
  // CRC of the payload as the format computes it (header parsed first).
  uint32_t computeCRC() const;

  const std::vector<std::pair<int, std::string>>& meta() const { return _meta; }
  const std::string& getName() const { return _name; }
  const std::vector<Library>& libraries() const { return _libraries; }
  const std::vector<Class>& classes() const { return _classes; }
  const std::vector<Export>& exports() const { return _exports; }
  const std::vector<std::string>& imports() const { return _imports; }
  int getDeclaredObjectCount() const { return _nObjectCount; }
  // The longest name read (class, field, library, export, import or database name) and the
  // longest meta text; length 0 when there was none.
  const Text& longestName() const { return _longestName; }
  const Text& longestMeta() const { return _longestMeta; }
  const std::vector<Record>& records() const { return _records; }
  const std::vector<Value>& values() const { return _values; }
  size_t getPaddingSize() const { return _nPadding; }

  // Number decoding in the stream's byte order; the caller keeps within the buffer. Inline: the
  // walk of the records decodes one or more per value.
  uint16_t u16At(size_t offset) const {
    const unsigned char* p = _pData + offset;
    return _bBigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                       : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t u32At(size_t offset) const {
    const unsigned char* p = _pData + offset;
    if (_bBigEndian)
      return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  uint64_t u64At(size_t offset) const {
    const uint64_t first = u32At(offset);
    const uint64_t second = u32At(offset + 4);
    return _bBigEndian ? first << 32 | second : second << 32 | first;
  }
  const unsigned char* data() const { return _pData; }
  size_t size() const { return _nSize; }

  // The name of a meta key as the library names it (ObjectDatabase::getMetaInfoName); "unknown"
  // for a key the library does not define.
  static const char* metaKeyName(int key);

 private:
  bool _fail(const char* section, const char* what);
  bool _need(size_t n, const char* section);
  bool _readS8(int& value, const char* section);
  bool _readS16(int& value, const char* section);
  bool _readS32(int32_t& value, const char* section);
  // A name (str8; the wide form: str32), a long text (str16; wide: str32) or a list's end (the
  // count 0): count = length + 1. `present` false for a count of 0.
  bool _readText(bool longText, std::string& text, bool& present, const char* section);
  // A name of the kind `what`, remembered when it is the longest so far.
  bool _readName(const char* what, std::string& text, bool& present, const char* section,
                 const std::string* owner = nullptr);
  // An id: s16, the wide form s32.
  bool _readId(int& value, const char* section);
  bool _parseClasses();
  // Reads the record of object `index` into `record`, appending its values to _values.
  bool _parseRecord(int index, Record& record);
  // The bytes from the position to the end of the payload: fewer than kPaddingUnit zero bytes.
  bool _checkPadding();

  const unsigned char* _pData;
  size_t _nSize;
  size_t _nPos = 0;
  size_t _nEnd = 0;  // end of the payload
  int _nStage = 0;   // 0 nothing, 1 header, 2 schema, 3 objects
  std::string _error;
  int _nRecord = 0;  // the object record being read

  bool _bBigEndian = false;
  bool _bWide = false;
  int _nMajor = 0;
  int _nMinor = 0;
  uint32_t _nPayloadSize = 0;
  uint32_t _nStoredCRC = 0;

  std::vector<std::pair<int, std::string>> _meta;
  std::string _name;
  std::vector<Library> _libraries;
  std::vector<Class> _classes;
  std::vector<Export> _exports;
  std::vector<std::string> _imports;
  int _nObjectCount = 0;
  Text _longestName;
  Text _longestMeta;
  std::vector<Record> _records;
  std::vector<Value> _values;
  size_t _nPadding = 0;
};

}  // namespace tvtool
