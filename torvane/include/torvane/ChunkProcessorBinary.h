// ChunkProcessorBinary.h - ChunkProcessorBinary, the binary object-stream format.
//
// Writes one ObjectDatabase as one self-describing binary stream and reads one back. Besides the
// objects the stream carries the schema it was written with (libraries and versions, every class
// with its super class and its own fields with their encoded sizes) and the export and import
// symbols, so that a program whose classes have since gained, lost or reordered fields can still
// read it: the reader matches classes and fields by name. docs/binary-format.md describes the
// layout byte by byte and what the reader does with every kind of damage.
//
// Writing builds the whole stream in the write buffer of one PrimitiveOperatorLE or
// PrimitiveOperatorBE (by setEndian), fills in the object and field sizes, pads to a multiple of
// 32 bytes, stores payload size and CRC-32 (the variant whose check value for "123456789" is
// 0xFC891918) and hands the stream the buffer in one write (a MemoryStream takes the buffer
// itself). Nothing is written when a value or a name fits neither form (or not the original one
// while the wide form is not allowed), a link leads out of the database, or the stream takes
// less.
//
// Two forms: the original one, and the wide one (magic "TRVW" / "WVRT": 32-bit ids, text counts
// and object count, 64-bit long values) for a database the original form cannot hold. The writer
// writes the original form whenever the database fits it, byte for byte as ever, and otherwise,
// by itself, the wide form (unless setWideFormAllowed(false)): a write that meets the first
// object, text, name or long value beyond the original form starts again in the wide form, before
// anything reached the stream. The reader takes both.
//
// Reading takes the byte order from the magic ("TRVX" little-endian, "XVRT" big-endian) and
// always parses the payload from memory: a MemoryStream's own bytes where they lie, any other
// stream's read in one piece (in growing chunks when the stream's size is unknown, so that no
// block is more than twice what arrived), its CRC checked when that switch is on. A header-only read takes the header straight from the stream and the
// rest on continuation.
//
// Safety contract of the reader: the bytes are untrusted. Every count, id, size and reference is
// checked before use in every build; no read leaves the payload; no allocation exceeds what the
// payload still holds (element counts are bounded by the bytes of their field); a failure is
// reported at error level and the read returns null having destroyed every object it created,
// with no forward-link chain left in any object and no object of a foreign class in any link.
#pragma once

#include <torvane/ChunkProcessor.h>
#include <torvane/Extensible.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveOperatorBinary.h>

namespace torvane {

class TORVANE_API ChunkProcessorBinary : public ChunkProcessor {
 public:
  // The byte order a writer uses (native means little-endian). A reader ignores it.
  enum ENDIAN { kENDIAN_NATIVE = 0, kENDIAN_LITTLE = 1, kENDIAN_BIG = 2 };

  // One class record of a stream being read; index 0 is a sentinel without class.
  struct ClassTag {
    const ClassObject* pClass;  // the registered class of that name, or null
    int firstField;             // index of the class's first FieldTag
    int fieldCount;             // number of its field records
    int super;                  // ClassTag index of the recorded super class, 0 for none
  };
  // One field record: the running class's own field of that name (null: unknown or skipped)
  // with its entry in that class's field plan, and the size the stream records (0: variable,
  // preceded by a u32 size).
  // A primitive field's value is read in place when the field answers getMemberValue (asked
  // with the first object read through the record).
  struct FieldTag {
    const FieldObject* pField;
    unsigned int storageSize;
    const FieldPlan::Entry* pEntry;  // null exactly when pField is null
    int memberType;                  // getMemberValue's answer; kMEMBER_UNASKED before
    long memberOffset;               // ... and the member's offset
  };
  enum { kMEMBER_UNASKED = -2 };

  ChunkProcessorBinary();
  // Finishes a pending header-only read first.
  ~ChunkProcessorBinary() override;

  // Requires one of the three orders ("internal error : endian mode").
  void setEndian(ENDIAN endian);
  ENDIAN getEndian() const { return _eEndian; }

  // True for the first four bytes of a stream, read as a host-order number, when they are "TRVX"
  // or "XVRT" (the original form) or "TRVW" or "WVRT" (the wide form).
  static bool isMagicNumber(unsigned int magic);
  // CRC-32 of `size` bytes: polynomial 0x04C11DB7 most significant bit first, initial value and
  // final exclusive-or 0xFFFFFFFF.
  static unsigned int computeCRC(const void* data, unsigned int size);
  // The CRC of the bytes whose computeCRC is `crc` (0 for none) followed by the `size` bytes at
  // `data`: a payload checked piece by piece gives the CRC of the whole.
  static unsigned int extendCRC(unsigned int crc, const void* data, unsigned int size);

  // ---- process-wide switches of reading ---------------------------------------------------------
  // Libraries named by a stream must exist and accept its version (initially true).
  static void setVerificationState(bool on) { _verifyClass = on; }
  static bool getVerificationState() { return _verifyClass; }
  // The payload's CRC is checked before anything else is read (initially false).
  static void setCRCTestState(bool on) { _verifyCRC = on; }
  static bool getCRCTestState() { return _verifyCRC; }
  // A field whose stored size differs from the program's fails the read (initially true);
  // otherwise it is skipped with a warning and keeps its value from creation.
  static void setStrictFieldSizeState(bool on) { _strictFieldSize = on; }
  static bool getStrictFieldSizeState() { return _strictFieldSize; }

  // ---- process-wide switch of writing -----------------------------------------------------------
  // A database the original form cannot hold is written in the wide form (initially true). A
  // program whose peers read only the original form switches it off: such a database is then
  // refused with one diagnosis at error level and nothing is written.
  static void setWideFormAllowed(bool on) { _wideFormAllowed = on; }
  static bool getWideFormAllowed() { return _wideFormAllowed; }

  // A stream of this processor takes at most `bytes` bytes (initially and at most
  // ObjectStreamFormat::kMaxStreamSize, 4 GiB - 8 KiB); a database whose stream would be larger
  // is refused with one diagnosis at error level and nothing is written.
  void setMaxStreamSize(unsigned int bytes) {
    _nMaxStreamSize = bytes < ObjectStreamFormat::kMaxStreamSize ? bytes : ObjectStreamFormat::kMaxStreamSize;
  }
  unsigned int getMaxStreamSize() const { return _nMaxStreamSize; }

  // kMaxWideObjects while the wide form is allowed, else kMaxObjects.
  int getMaxObjects() const override;
  // True after a write that chose the wide form, or a read of a wide stream.
  bool isWideForm() const { return _bWide; }

 private:
  // ---- reading ----------------------------------------------------------------------------------
  void preParsing() override;
  bool doParsing() override;
  void postParsing() override;
  // The header: the prologue and the meta information (both skipped when a header-only read
  // continues), then libraries, classes, exports, imports and the object count; one reader each.
  bool processHeader();
  bool _readPrologue();
  bool _readMeta();
  bool _readLibraries();
  bool _readExports();
  bool _readImports();
  bool _readObjectCount();
  bool buildObjects();
  // Reads the field values of one object record: the fields of the class record `tagIndex`,
  // then of each recorded super class; false after a diagnosis at error level.
  bool processField(Object* pObject, int tagIndex);
  // Its steps: one a field kind (each reads the value and queues or stores what it read; false
  // when the read must fail, reported), ...
  bool _readPrimitiveField(PrimitiveOperatorBinary& op, Object* pObject, FieldTag& field);
  bool _readLinkField(PrimitiveOperatorBinary& op, Object* pObject, const FieldPlan::Entry& entry);
  bool _readArrayField(PrimitiveOperatorBinary& op, Object* pObject, const FieldPlan::Entry& entry,
                       unsigned int size);
  bool _readLinkArrayField(PrimitiveOperatorBinary& op, Object* pObject,
                           const FieldPlan::Entry& entry, unsigned int size);
  // ... the element count of either array kind, with the member sized to it, ...
  bool _readArrayCount(PrimitiveOperatorBinary& op, Object* pObject, const FieldPlan::Entry& entry,
                       unsigned int size, bool bLinks, int& n);
  // ... the u32 size of a variable-size field, checked against the bytes left, ...
  bool _readFieldSize(const ClassTag& tag, unsigned int& size);
  // ... the bytes of a field the program does not know, ...
  bool _skipField(unsigned int size);
  // ... and the report of a field whose value took another size than its record states (false).
  bool _fieldTakesOtherSize(const ClassTag& tag, const FieldTag& field, unsigned int taken,
                            unsigned int size) const;
  // Reads the value of a primitive field whose member the record knows (memberType >= 0) into
  // `pObject`; false when the operator reports an error.
  bool _readMember(PrimitiveOperatorBinary& op, Object* pObject, const FieldTag& field);
  // Binds the links queued so far, in the order they were read; false when one fails.
  bool _bindPendingLinks();
  // Queues a link read from an object's record, bound a few records later (see buildObjects):
  // its object-table entry is fetched meanwhile. `ppSlot` as PendingLink says.
  void _queueLink(Object* pObject, const FieldPlan::Entry& entry, int index, int globalId,
                  void** ppSlot) {
    // Filled in place: a record built aside and copied in whole would wait for its own stores.
    const unsigned int k = _pendingLinks.getSize();
    _pendingLinks.setSize(k + 1);
    PendingLink& link = _pendingLinks[k];
    link.pObject = pObject;
    link.pEntry = &entry;
    link.ppSlot = ppSlot;
    link.index = index;
    link.globalId = globalId;
    link.holderId = _nCurrentLocalId;
    prefetchLinkTarget(globalId);
  }
  void addClassTag(int index, const ClassObject* pClass);
  void addFieldToClassTag(int index, const FieldObject* pField, unsigned int storageSize);
  bool _readClasses();
  bool _readFields(int index, const char* className);
  // Reads `n` payload bytes from the stream into a block of its own and parses from there.
  bool _bufferPayload(unsigned int n);
  // Reports where the stream broke at error level: the section, the stream offset where reading
  // stopped and what the operator's error means; false.
  bool _broken(const char* where) const;

  // ---- writing ----------------------------------------------------------------------------------
  void preWriting() override;
  bool postWriting() override;
  void writeObjectBegin(int globalId) override;
  void writeObjectEnd() override;
  void writeFieldBegin() override;
  void writeFieldEnd() override;
  void writePrimitiveValue() override;
  void writeObjectValue() override;
  void writePrimitiveArray() override;
  void writeObjectArray() override;
  bool repeatWriting() override;
  // The original form cannot hold the database (`why`, for the report): with the wide form
  // allowed the write stops and starts again in it; otherwise it fails with one report.
  void _needsWide(const char* why);
  // The steps of preWriting: the operator of the write in the chosen byte order and form; the
  // header with its place for payload size and CRC, the meta texts and the database name; the
  // libraries and the classes with their fields; the exports, imports and the object count.
  PrimitiveOperatorBinary& _startWrite();
  void _writeHeader(PrimitiveOperatorBinary& op);
  void _writeSchema(PrimitiveOperatorBinary& op);
  void _writeSymbols(PrimitiveOperatorBinary& op);
  // Writes the value of the primitive field being written from its member, as its dump would;
  // false when the operator reports an error.
  bool _writeMember(int type, long offset);
  // A name with its count (str8 / str16); too long: reported, the write fails.
  void _writeName(const char* text, bool byteCount, const char* what);
  // The s16 global id of a link target; a target outside the database fails the write.
  void _writeLink(const Object* pTarget);
  void _failWrite();
  // The end of a list of names: a raw string's count 0 in the form's width.
  void _writeListEnd();
  // A value of `pField` that the operator refused: a misfit of the original form (_needsWide), or
  // reported once at error level and the write fails.
  void _writeValueFailed(const char* what, const FieldObject* pField);

  PrimitiveOperatorBinary* _operator() const {
    return static_cast<PrimitiveOperatorBinary*>(getPrimitiveOperator());
  }

  ENDIAN _eEndian;
  Extensible<ClassTag, 64> _classTags;
  Extensible<FieldTag, 64> _fieldTags;
  Extensible<PendingLink, 64> _pendingLinks;  // links read and not bound yet
  unsigned char* _pPayload;     // the payload read into memory (owned)
  const unsigned char* _pPayloadData;  // the payload parsed: _pPayload or a memory stream's bytes
  unsigned int _nPayloadSize;   // as the header states
  unsigned int _nPayloadStart;  // operator read count where the payload starts
  int _nObjects;                // object count of the stream being read
  int _nCurrentLocalId;         // local id of the object whose record is being read
  unsigned int _nHeaderPos;     // write-buffer position of the payload size
  unsigned int _nObjectPos;     // ... of the current object's size
  unsigned int _nFieldPos;      // ... of the current field's size
  bool _bInMemory;              // the operator reads the payload from memory
  bool _bWriteFailed;
  bool _bWide;       // the stream written or read is of the wide form
  bool _bNeedsWide;  // the original form cannot hold the database being written
  String _misfit;    // why (the first misfit)
  unsigned int _nMaxStreamSize;  // the largest stream a write may produce
  const ClassObject* _pLastClass;  // class of the object written last, with its reference
  short _nLastClassRef;
  // Per entry of that class's field plan: getMemberValue's answer for a primitive field
  // (kMEMBER_UNASKED until the first object asks), so that its value is written in place.
  struct MemberAccess {
    int type;
    long offset;
  };
  Extensible<MemberAccess, 16> _memberAccess;
  const FieldPlan::Entry* _pPlanBegin;  // the first entry of that plan
  bool _bTrace;                                     // the debug level prints the reader's progress
  const ObjectDatabase::LinkRecord* _pLinkRecords;  // the current object's recorded links
  unsigned int _nLinkRecords;
  unsigned int _nLinkNext;

  static bool _verifyClass;
  static bool _verifyCRC;
  static bool _strictFieldSize;
  static bool _wideFormAllowed;
};

}  // namespace torvane
