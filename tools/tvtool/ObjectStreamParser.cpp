// ObjectStreamParser.cpp - the generic walk of a binary object stream.
#include "ObjectStreamParser.h"

#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectStreamFormat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tvtool {

using torvane::ObjectStreamFormat;

namespace {
// The header is read at fixed places: the magic at byte 0, the version or the wide widths at byte
// 4, the payload size at byte 8 and the stored CRC at byte 12. The payload, which the CRC covers,
// starts at kHeaderSize.
const size_t kHeaderSize = ObjectStreamFormat::kHeaderSize;
// The section of the object records; a failure there names the object.
const char kRecordSection[] = "object records";

// 40000 as "40,000".
std::string thousands(long long value) {
  // Commas go in from the right, three digits at a time: "40000" has 5 digits, so one comma goes
  // before the last three, giving "40,000", and the loop stops with 2 digits left.
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// "more than 32,767 classes" and the like, from the library's limit, with thousands separated.
std::string moreThan(long long limit, const char* what) {
  return "more than " + thousands(limit) + " " + what;
}
}  // namespace

const char* ObjectStreamParser::metaKeyName(int key) {
  // The stream's key is a signed byte, so any value from -128 to 127 can arrive here; anything
  // outside the library's known keys is named "unknown" instead of being passed to
  // getMetaInfoName.
  if (key <= torvane::ObjectDatabase::kMETA_NONE || key >= torvane::ObjectDatabase::kN_METAINFO) {
    return "unknown";
  }
  return torvane::ObjectDatabase::getMetaInfoName(
      static_cast<torvane::ObjectDatabase::METAINFO>(key));
}

// Only the pointer is kept: the bytes must stay alive and unchanged for as long as the parser is
// used.
ObjectStreamParser::ObjectStreamParser(const unsigned char* data, size_t size) : _pData(data), _nSize(size) {}

uint32_t ObjectStreamParser::computeCRC() const {
  // Before parseHeader succeeds the payload's size and place are not known, so 0 is returned.
  // After it, only the payload is hashed, never the header that holds the stored CRC.
  if (_nStage < 1) return 0;
  return torvane::ChunkProcessorBinary::computeCRC(_pData + kHeaderSize, _nPayloadSize);
}

bool ObjectStreamParser::_fail(const char* section, const char* what) {
  // Only the first failure is kept, so later failed reads cannot overwrite the message. The
  // section is compared by address with kRecordSection, so only that constant adds the object's
  // index. Callers move _nPos back first so that the byte named is the start of the bad value.
  if (_error.empty()) {
    char line[320];
    if (section == kRecordSection) {
      std::snprintf(line, sizeof line, "%s in the record of object %d at byte %zu", what, _nRecord, _nPos);
    } else {
      std::snprintf(line, sizeof line, "%s in the %s at byte %zu", what, section, _nPos);
    }
    _error = line;
  }
  return false;
}

bool ObjectStreamParser::_need(size_t n, const char* section) {
  // This is written as a subtraction so that a huge n cannot overflow _pos + n. It relies on _nPos
  // never passing _nEnd, where _nEnd is the end of the stream, of the payload or of the current
  // record.
  if (n > _nEnd - _nPos) return _fail(section, "the stream ends");
  return true;
}

bool ObjectStreamParser::_readS8(int& value, const char* section) {
  if (!_need(1, section)) return false;
  value = static_cast<signed char>(_pData[_nPos]);
  _nPos += 1;
  return true;
}

bool ObjectStreamParser::_readS16(int& value, const char* section) {
  if (!_need(2, section)) return false;
  value = static_cast<int16_t>(u16At(_nPos));
  _nPos += 2;
  return true;
}

bool ObjectStreamParser::_readS32(int32_t& value, const char* section) {
  if (!_need(4, section)) return false;
  value = static_cast<int32_t>(u32At(_nPos));
  _nPos += 4;
  return true;
}

// Ids take 16 bits in the original form and 32 bits in the wide form.
bool ObjectStreamParser::_readId(int& value, const char* section) {
  if (!_bWide) return _readS16(value, section);
  int32_t wide = 0;
  if (!_readS32(wide, section)) return false;
  value = wide;
  return true;
}

// The length prefix takes 32 bits in the wide form; in the original form it takes 16 bits for long
// texts and 8 for names. It counts the final zero, so "ab" is stored as 3, 'a', 'b', 0. A length
// of 0 means the text is absent, and this ends every list; a length of 1 is a present but empty
// text.
bool ObjectStreamParser::_readText(bool longText, std::string& text, bool& present, const char* section) {
  int count = 0;
  if (_bWide) {
    int32_t wide = 0;
    if (!_readS32(wide, section)) return false;
    count = wide;
  } else if (!(longText ? _readS16(count, section) : _readS8(count, section))) {
    return false;
  }
  if (count < 0) return _fail(section, "a negative text length");
  present = count > 0;
  text.clear();
  if (count == 0) return true;
  if (!_need(static_cast<size_t>(count), section)) return false;
  const char* p = reinterpret_cast<const char*>(_pData + _nPos);
  // Exactly one zero is allowed, in the last byte. An embedded zero would cut the std::string
  // short of the bytes that were consumed.
  if (p[count - 1] != 0 || std::memchr(p, 0, static_cast<size_t>(count - 1)) != nullptr) {
    return _fail(section, "a text that does not end with its single zero");
  }
  text.assign(p, static_cast<size_t>(count - 1));
  _nPos += static_cast<size_t>(count);
  return true;
}

bool ObjectStreamParser::_readName(const char* what, std::string& text, bool& present, const char* section,
                                   const std::string* owner) {
  if (!_readText(false, text, present, section)) return false;
  // The comparison is strict, so on a tie the first longest name is kept. A field's name is
  // recorded with its class in front, as "Class.field".
  if (present && text.size() > _longestName.length) {
    _longestName.what = what;
    _longestName.name = owner != nullptr ? *owner + "." + text : text;
    _longestName.length = text.size();
  }
  return true;
}

bool ObjectStreamParser::parseHeader() {
  // The call can be repeated. Once a failure is recorded it stays: every later call returns false.
  if (_nStage >= 1) return true;
  if (failed()) return false;
  _nEnd = _nSize;
  if (_nSize < kHeaderSize) return _fail("header", "the stream ends");
  if (_nSize > ObjectStreamFormat::kMaxStreamSize) {
    return _fail("header",
                 ("a stream larger than " + thousands(ObjectStreamFormat::kMaxStreamSize) +
                  " bytes, the most the format holds")
                     .c_str());
  }
  _bWide = ObjectStreamFormat::hasWideBinaryMagic(_pData, _nSize);
  if (!_bWide && !ObjectStreamFormat::hasBinaryMagic(_pData, _nSize)) {
    return _fail("header", "not a binary object stream (no \"TRVX\", \"XVRT\", \"TRVW\" or \"WVRT\")");
  }
  _bBigEndian = false;  // u32At reads little-endian now: only a little-endian stream shows its magic
  // The magic is already known to be valid, so if it does not read as the little-endian magic the
  // stream is big-endian. The reads after this one follow the flag.
  _bBigEndian = u32At(0) != (_bWide ? ObjectStreamFormat::kMagicWideLE : ObjectStreamFormat::kMagicLE);
  _nPayloadSize = u32At(8);
  _nStoredCRC = u32At(12);
  _nPos = 4;
  if (_bWide) {
    // The wide header states its widths instead of a version; only those of the layout are read.
    const unsigned char* widths = _pData + 4;
    // The widths must match exactly and the fourth byte must be zero; the wide form has no version
    // number.
    if (widths[0] != ObjectStreamFormat::kWideIdWidth || widths[1] != ObjectStreamFormat::kWideCountWidth ||
        widths[2] != ObjectStreamFormat::kWideLongWidth || widths[3] != 0) {
      char what[96];
      std::snprintf(what, sizeof what, "the widths %u, %u, %u, %u (this tool reads 4, 4, 8, 0)", widths[0],
                    widths[1], widths[2], widths[3]);
      return _fail("header", what);
    }
  } else {
    _nMajor = u16At(4);
    _nMinor = u16At(6);
    // Only the major version is checked; any minor version is accepted.
    if (_nMajor != 1) return _fail("header", "an unsupported format version");
  }
  _nPos = 8;
  // The payload must fill the rest of the stream exactly, so bytes left over after it are rejected
  // just as a short stream is. The subtraction cannot wrap, because the size check above has
  // passed.
  if (_nPayloadSize > _nSize - kHeaderSize) return _fail("header", "a payload size larger than the stream");
  if (_nPayloadSize < _nSize - kHeaderSize) return _fail("header", "a payload size smaller than the stream");
  _nPos = kHeaderSize;
  // From here on every read is bounded by the payload's end.
  _nEnd = kHeaderSize + _nPayloadSize;
  _nStage = 1;
  return true;
}

// The schema is read in a fixed order: meta texts, database name, libraries, classes, exports,
// imports, object count. Each list ends with an absent name, and the meta texts end with key 0.
// The call can be repeated and runs parseHeader first.
bool ObjectStreamParser::parseSchema() {
  if (_nStage >= 2) return true;
  if (!parseHeader()) return false;
  bool present = false;
  std::string text;

  for (;;) {  // meta texts: s8 key, str16 text; s8 0 ends
    int key = 0;
    if (!_readS8(key, "meta information")) return false;
    if (key == 0) break;
    if (!_readText(true, text, present, "meta information")) return false;
    if (text.size() > _longestMeta.length) {
      _longestMeta.what = metaKeyName(key);
      _longestMeta.name = text;
      _longestMeta.length = text.size();
    }
    _meta.emplace_back(key, text);
  }
  // An absent database name is accepted and leaves _name empty.
  if (!_readName("database", _name, present, "database name")) return false;

  for (;;) {
    Library library;
    if (!_readName("library", library.name, present, "library list")) return false;
    if (!present) break;
    if (!_readS32(library.version, "library list")) return false;
    _libraries.push_back(library);
  }
  if (!_parseClasses()) return false;

  for (;;) {
    Export entry;
    if (!_readName("export", entry.symbol, present, "export list")) return false;
    if (!present) break;
    if (!_readId(entry.id, "export list")) return false;
    _exports.push_back(entry);
  }
  for (;;) {
    if (!_readName("import", text, present, "import list")) return false;
    if (!present) break;
    const int most = _bWide ? ObjectStreamFormat::kMaxWideImports : ObjectStreamFormat::kMaxImports;
    // The check comes before the push, so the import that would be one past the limit is the one
    // that fails.
    if (_imports.size() >= static_cast<size_t>(most)) {
      return _fail("import list", moreThan(most, "imports").c_str());
    }
    _imports.push_back(text);
  }
  if (!_readId(_nObjectCount, "object count")) return false;
  const int mostObjects = _bWide ? ObjectStreamFormat::kMaxWideObjects : ObjectStreamFormat::kMaxObjects;
  if (_nObjectCount < 0 || _nObjectCount > mostObjects) {
    // Moving back over the count makes the error name the byte where the count starts.
    _nPos -= idWidth();
    return _fail("object count",
                 _nObjectCount < 0 ? "a negative object count" : moreThan(mostObjects, "objects").c_str());
  }
  // Every record takes at least 6 bytes: checked before anything is reserved for the objects.
  if (static_cast<uint64_t>(_nObjectCount) * 6 > _nEnd - _nPos) {
    // Each record needs at least 2 bytes of class reference and 4 of size. For example, 10 objects
    // need 60 payload bytes after the count. The product is taken in 64 bits so that a wide count
    // cannot overflow it.
    _nPos -= idWidth();
    return _fail("object count", "more objects than the rest of the stream can hold");
  }
  // The exports come before the object count in the stream, so they can only be checked here. A
  // valid id lies in [kFirstObjectId, kFirstObjectId + count).
  for (const Export& entry : _exports) {
    if (entry.id < ObjectStreamFormat::kFirstObjectId ||
        static_cast<long long>(entry.id) >= static_cast<long long>(ObjectStreamFormat::kFirstObjectId) + _nObjectCount) {
      return _fail("export list", ("an export naming no object (\"" + entry.symbol + "\")").c_str());
    }
  }
  _nStage = 2;
  return true;
}

bool ObjectStreamParser::_parseClasses() {
  const char* const kSection = "class list";
  bool present = false;
  for (;;) {
    Class entry;
    // Each class holds its name, a flags byte, a 16-bit super reference and then fields up to an
    // absent name. Each field holds a flags byte and a 16-bit size, where 0 means a variable size.
    if (!_readName("class", entry.name, present, kSection)) return false;
    if (!present) break;
    if (static_cast<int>(_classes.size()) >= ObjectStreamFormat::kMaxClasses) {
      return _fail(kSection, moreThan(ObjectStreamFormat::kMaxClasses, "classes").c_str());
    }
    if (!_readS8(entry.flags, kSection) || !_readS16(entry.superRef, kSection)) return false;
    const int position = static_cast<int>(_classes.size()) + 1;
    // The super reference is 0 for none, or the 1-based position of an earlier class: the third
    // class may only name 1 or 2. Because it must point backwards, super chains cannot loop and
    // always end.
    if (entry.superRef < 0 || entry.superRef >= position) {
      _nPos -= 2;
      return _fail(kSection, "a super class reference that does not point backwards");
    }
    for (;;) {
      Field field;
      if (!_readName("field", field.name, present, kSection, &entry.name)) return false;
      if (!present) break;
      if (!_readS8(field.flags, kSection) || !_readS16(field.size, kSection)) return false;
      if (field.size < 0) {
        _nPos -= 2;
        return _fail(kSection, "a negative field size");
      }
      entry.fields.push_back(field);
    }
    // Object records walk only the classes that have fields, so that a long chain of empty
    // classes costs nothing per object.
    entry.chainFields = entry.fields.size();
    if (entry.superRef > 0) entry.chainFields += _classes[static_cast<size_t>(entry.superRef - 1)].chainFields;
    // For example, take A with fields, B with none extending A, and C with fields extending B. C
    // starts its walk at itself (index 2), B starts at A (index 0), and the walk from C skips B.
    if (!entry.fields.empty()) {
      entry.nextWithFields = position - 1;
    } else if (entry.superRef > 0) {
      entry.nextWithFields = _classes[static_cast<size_t>(entry.superRef - 1)].nextWithFields;
    }
    _classes.push_back(std::move(entry));
  }
  return true;
}

bool ObjectStreamParser::parseObjects() {
  if (_nStage >= 3) return true;
  if (!parseSchema()) return false;
  // Every record and value is kept here, unlike scanObjects.
  _records.reserve(static_cast<size_t>(_nObjectCount));
  // Every value takes at least one byte, so the bytes left bound the reservation as well.
  size_t widest = 0;
  for (const Class& entry : _classes) widest = entry.chainFields > widest ? entry.chainFields : widest;
  const size_t left = _nEnd - _nPos;
  // The division guard means widest * count is only formed when it cannot exceed left. For
  // example, with left 1000, count 9 and widest 50, 1000 / 10 = 100, so 450 values are reserved;
  // with widest 200 the bound is left.
  const size_t most = widest > left / (static_cast<size_t>(_nObjectCount) + 1) ? left : widest * static_cast<size_t>(_nObjectCount);
  const size_t kMostReserved = size_t(1) << 22;  // beyond that the list grows as values come
  _values.reserve(std::min(std::min(most, left), kMostReserved));
  for (int i = 0; i < _nObjectCount; ++i) {
    Record record;
    if (!_parseRecord(i, record)) return false;
    _records.push_back(record);
  }
  // Padding is checked only after the last record, and the position is then moved to the payload's
  // end.
  if (!_checkPadding()) return false;
  _nPos = _nEnd;
  _nStage = 3;
  return true;
}

bool ObjectStreamParser::_checkPadding() {
  // The bytes after the last record must all be zero and fewer than kPaddingUnit. For the error,
  // _nPos is moved to the first non-zero byte.
  _nPadding = _nEnd - _nPos;
  for (size_t i = _nPos; i < _nEnd; ++i) {
    if (_pData[i] != 0) {
      _nPos = i;
      return _fail("padding", "a non-zero byte");
    }
  }
  if (_nPadding >= ObjectStreamFormat::kPaddingUnit)
    return _fail("padding", "more than 31 bytes after the last object");
  return true;
}

bool ObjectStreamParser::scanObjects(const RecordVisitor& visit) {
  // Stored records are replayed. The copy's firstValue is set to 0 because the pointer passed
  // already points at the record's own first value. A visitor that returns false stops the replay,
  // yet true is still returned.
  if (_nStage >= 3) {
    for (size_t r = 0; r < _records.size(); ++r) {
      Record record = _records[r];
      record.firstValue = 0;
      if (!visit(r, record, _values.data() + _records[r].firstValue)) break;
    }
    return true;
  }
  if (!parseSchema()) return false;
  // The walk reads on from the end of the schema and puts the position back, so that the
  // parser stays at the schema stage; the values of one record at a time are kept.
  const size_t start = _nPos;
  std::vector<Value> kept;
  // The values already kept are set aside and restored afterwards. Each record's values are
  // cleared before the next one is parsed, so the pointer passed to the visitor is good only
  // during that call.
  kept.swap(_values);
  bool good = true;
  bool stopped = false;
  for (int i = 0; good && !stopped && i < _nObjectCount; ++i) {
    _values.clear();
    Record record;
    good = _parseRecord(i, record);
    stopped = good && !visit(static_cast<size_t>(i), record, _values.data());
  }
  kept.swap(_values);
  // Padding is checked only when every record was visited. On failure the position is not
  // restored: it stays at the bad byte the error names.
  if (!good || (!stopped && !_checkPadding())) return false;
  _nPos = start;
  return true;
}

bool ObjectStreamParser::_parseRecord(int index, Record& record) {
  const char* const section = kRecordSection;  // named with the object's index on failure
  _nRecord = index;
  record.offset = _nPos;
  int classRef = 0;
  int32_t size = 0;
  // A record holds a 16-bit 1-based class reference, a 32-bit size and then the values. The values
  // of the record's own class come first, then those of each super class up the chain.
  if (!_readS16(classRef, section)) return false;
  if (classRef < 1 || classRef > static_cast<int>(_classes.size())) {
    _nPos -= 2;
    return _fail(section, "a class reference outside the class list");
  }
  // The size is a u32: a record may take more than 2 GiB of a stream below 4 GiB.
  if (!_readS32(size, section)) return false;
  if (static_cast<uint32_t>(size) > _nEnd - _nPos) {
    _nPos -= 4;
    return _fail(section, "a record size larger than the rest of the stream");
  }
  record.classIndex = classRef - 1;
  record.size = static_cast<uint32_t>(size);
  record.firstValue = _values.size();
  const size_t end = _nPos + record.size;
  const size_t savedEnd = _nEnd;
  // Narrowing _nEnd makes _need and the length checks stop at the record's end. Every exit after
  // this line restores the saved end.
  _nEnd = end;  // the fields must take exactly the record's bytes

  int classIndex = _classes[static_cast<size_t>(record.classIndex)].nextWithFields;
  while (classIndex >= 0) {
    const Class& entry = _classes[static_cast<size_t>(classIndex)];
    for (size_t f = 0; f < entry.fields.size(); ++f) {
      Value value;
      value.classIndex = classIndex;
      value.fieldIndex = static_cast<int>(f);
      size_t length = static_cast<size_t>(entry.fields[f].size);
      // A field of size 0 is variable: a 32-bit length comes before its bytes, and that length is
      // checked against the record's end as well.
      if (length == 0) {
        if (!_need(4, section)) {
          _nEnd = savedEnd;
          return _fail(section, "the fields run past the record");
        }
        length = u32At(_nPos);
        _nPos += 4;
      }
      if (length > _nEnd - _nPos) {
        _nEnd = savedEnd;
        return _fail(section, ("the field \"" + entry.fields[f].name + "\" runs past the record").c_str());
      }
      value.offset = static_cast<uint32_t>(_nPos);
      value.length = static_cast<uint32_t>(length);
      _nPos += length;
      _values.push_back(value);
    }
    classIndex = entry.superRef > 0 ? _classes[static_cast<size_t>(entry.superRef - 1)].nextWithFields : -1;
  }
  _nEnd = savedEnd;
  // The values must use up the record's size exactly; if bytes are left over, the error names the
  // byte just after the last value.
  if (_nPos != end) return _fail(section, "fields that do not fill the recorded size");
  record.valueCount = _values.size() - record.firstValue;
  return true;
}

}  // namespace tvtool
