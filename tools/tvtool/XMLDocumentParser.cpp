// XMLDocumentParser.cpp - the XML object document read as the SAX reader's events arrive: the
// header as it comes, each object when its element starts, each field element recorded and handed
// on when it ends; ids, exports and links settled at the end of the document, as the library's
// reader settles them.
#include "XMLDocumentParser.h"

#include "ValueFormatter.h"

#include <torvane/ChunkProcessor.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveOperatorXML.h>

#include "format/XMLLibrary.h"
#include "format/XMLSaxReader.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tvtool {

using torvane::ObjectStreamFormat;
using torvane::PrimitiveOperatorXML;

namespace {

// The most bytes of a meta text, as the library's reader takes them.
const size_t kMaxMetaText = 0x7FFFFFF0u;

// The most objects the library's reader takes of a wide document: as many as its local list
// holds (the list is the reader's, hence protected: reached through a class of our own).
struct LocalList : torvane::ChunkProcessor {
  using torvane::ChunkProcessor::getLocalListCapacity;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The roles of the elements below a field element.
enum Role {
  kR_OTHER,        // passed over, with everything inside it
  kR_VALUE,        // a value element of the field
  kR_LINK,         // the field's first link
  kR_ARRAY,        // the field's first array
  kR_ARRAY_VALUE,  // a value element of that array
  kR_ARRAY_LINK,   // a link of that array
  kR_INNER         // a value element inside a value element (an Image's raw data)
};

// "12x" as it is shown in a message: at most 40 bytes.
std::string shown(const std::string& text) {
  return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

}  // namespace

// A value element being read: its text checked as it comes by its type word.
struct XMLDocumentParser::ValueBuilder {
  enum Check { kTEXT, kINT, kLONG, kFLOAT, kDOUBLE, kBOOL, kRAW, kIMAGE };

  Value value;
  Check check = kTEXT;
  bool keep = false;
  size_t textLimit = 0;
  bool tooLong = false;
  long long line = 0;
  int nInner = 0;           // value elements inside it
  bool innerValid = false;  // an Image: its first inner value is valid raw data

  // Raw data: the first ten characters decide the count; the bytes follow from character 9 on,
  // three characters each.
  char head[10] = {};
  size_t headLength = 0;
  size_t position = 0;
  bool countKnown = false;
  bool rawValid = true;
  unsigned long long count = 0;
  int high = 0;

  // Starts a value element; the strings keep their room from the last one (a kept value took
  // its own along).
  void start(const char* type, Check how, bool kept, size_t limit, long long at) {
    value.type.assign(type);
    value.text.clear();
    value.length = 0;
    value.rawCount = 0;
    value.rawHead.clear();
    check = how;
    keep = kept;
    textLimit = limit;
    tooLong = false;
    line = at;
    nInner = 0;
    innerValid = false;
    headLength = 0;
    position = 0;
    countKnown = false;
    rawValid = true;
    count = 0;
    high = 0;
  }

  static Check checkOf(const char* type) {
    static const struct {
      const char* word;
      Check check;
    } kWords[] = {{"int", kINT},   {"long", kLONG},   {"float", kFLOAT}, {"double", kDOUBLE},
                  {"bool", kBOOL}, {"rawdata", kRAW}, {"Image", kIMAGE}};
    for (const auto& entry : kWords) {
      if (std::strcmp(type, entry.word) == 0) return entry.check;
    }
    return kTEXT;
  }

  void append(const char* text, size_t length) {
    if (check == kIMAGE) return;  // white space around its raw data
    value.length += length;
    if (check == kRAW) {
      // The start of the text, for a message about it.
      if (value.text.size() <= 40)
        value.text.append(text, std::min(length, 41 - value.text.size()));
      for (size_t i = 0; i < length && rawValid; ++i) rawChar(text[i]);
      return;
    }
    if (check == kTEXT) {
      if (!keep || value.text.size() >= textLimit) return;
      value.text.append(text, std::min(length, textLimit - value.text.size()));
      return;
    }
    if (value.text.size() + length > kMaxCheckedText) {
      tooLong = true;
      return;
    }
    value.text.append(text, length);
  }

  // The count: blanks, then up to eight hexadecimal digits ending within the first nine
  // characters before a blank or the end (as the library reads it).
  void parseCount(bool atEnd) {
    countKnown = true;
    size_t p = 0;
    while (p < headLength && isBlank(head[p])) ++p;
    int digits = 0;
    for (; digits < 8 && p < headLength && hexDigit(head[p]) >= 0; ++p, ++digits) {
      count = count * 16 + static_cast<unsigned int>(hexDigit(head[p]));
    }
    const bool ends = p < headLength ? head[p] == ' ' : atEnd;
    rawValid = digits > 0 && p <= 9 && ends;
    for (size_t i = 9; i < headLength && rawValid; ++i) rawByte(i, head[i]);
  }

  void rawChar(char c) {
    if (!countKnown) {
      head[headLength++] = c;
      ++position;
      if (headLength == sizeof(head)) parseCount(false);
      return;
    }
    rawByte(position++, c);
  }

  void rawByte(size_t at, char c) {
    const unsigned long long k = (at - 9) / 3;
    if (k >= count) return;  // what follows the bytes is not read
    switch ((at - 9) % 3) {
      case 0:
        high = c == ' ' ? 0 : hexDigit(c);
        rawValid = high >= 0;
        break;
      case 1: {
        const int low = hexDigit(c);
        rawValid = low >= 0;
        if (rawValid && k < kRawHead) value.rawHead += static_cast<char>(high * 16 + low);
        break;
      }
      default: rawValid = isBlank(c);
    }
  }

  // True when the text is a value of its word.
  bool finish() {
    switch (check) {
      case kTEXT: return true;
      case kINT: {
        int number = 0;
        return !tooLong && PrimitiveOperatorXML::parseInt(value.text.c_str(), number);
      }
      case kLONG: {
        long long number = 0;
        return !tooLong && PrimitiveOperatorXML::parseLong(value.text.c_str(), number);
      }
      case kFLOAT: {
        float number = 0;
        return !tooLong && PrimitiveOperatorXML::parseFloat(value.text.c_str(), number);
      }
      case kDOUBLE: {
        double number = 0;
        return !tooLong && PrimitiveOperatorXML::parseDouble(value.text.c_str(), number);
      }
      case kBOOL: return !tooLong && (value.text == "true" || value.text == "false");
      case kRAW:
        if (!countKnown) parseCount(true);
        if (rawValid && count > 0) rawValid = position >= 9 + 3 * (count - 1) + 2;
        if (rawValid) value.rawCount = static_cast<uint32_t>(count);
        return rawValid;
      case kIMAGE: return innerValid;
    }
    return false;
  }
};

// Hands the SAX reader's events to the parser.
struct XMLDocumentParser::Events : public torvane::XMLSaxHandler {
  explicit Events(XMLDocumentParser& parser) : _parser(parser) {}
  bool startElement(const char* name, const Attribute*, unsigned int, int depth) override {
    const bool goOn = _parser._start(name, depth);
    _parser._updateTextWanted();
    return goOn;
  }
  bool characters(const char* text, size_t length) override {
    return _parser._characters(text, length);
  }
  bool endElement(const char*, int depth) override {
    const bool goOn = _parser._end(depth);
    _parser._updateTextWanted();
    return goOn;
  }
  XMLDocumentParser& _parser;
};

XMLDocumentParser::XMLDocumentParser()
    : _nElementLimit(static_cast<size_t>(-1)),
      _nTextLimit(static_cast<size_t>(-1)),
      _meta(torvane::ObjectDatabase::kN_METAINFO),
      _metaSet(torvane::ObjectDatabase::kN_METAINFO, false) {}

XMLDocumentParser::~XMLDocumentParser() {
  for (ValueBuilder* pBuilder : _builders) delete pBuilder;
}

size_t XMLDocumentParser::getMostObjects() const { return _nMost; }

long long XMLDocumentParser::getStatedCount() const {
  int count = 0;
  if (!_bWide || _nWideBodies == 0 || !_number(_wideCountText.c_str(), count) || count < 0)
    return -1;
  return count;
}

unsigned long long XMLDocumentParser::getBytesRead() const {
  return _pSax != nullptr ? _pSax->getBytesRead() : _nBytesRead;
}

long long XMLDocumentParser::getLine() const { return _pSax != nullptr ? _pSax->getLine() : 0; }

const std::string* XMLDocumentParser::importLabel(size_t k) const {
  if (k >= _importSlot.size() || _importSlot[k] < 0) return nullptr;
  return &_header.imports[static_cast<size_t>(_importSlot[k])].label;
}

bool XMLDocumentParser::_failAt(const std::string& what, long long line) {
  if (_error.empty()) _error = line > 0 ? what + " (line " + std::to_string(line) + ")" : what;
  return false;
}

void XMLDocumentParser::fail(const std::string& what) { _failAt(what, getLine()); }

bool XMLDocumentParser::_handled(bool goOn) {
  if (!goOn && !failed()) _failAt("the reading was stopped", getLine());
  return goOn;
}

const char* XMLDocumentParser::_attribute(const char* name) {
  const char* value = _pSax->attribute(name);
  return value != nullptr ? value : "";
}

bool XMLDocumentParser::_number(const char* text, int& value) {
  return PrimitiveOperatorXML::parseInt(text, value);
}

bool XMLDocumentParser::parse(torvane::Stream* pStream, Handler& handler) {
  if (_pSax != nullptr || failed()) return _failAt("the parser was used already", 0);
  if (!torvane::XMLLibrary::initialize()) return _failAt("the XML library did not start", 0);
  bool sound = false;
  {
    torvane::XMLSaxReader sax(pStream, "tvtool");
    sax.setAttributesOnRequest(true);
    sax.setEndNamesWanted(false);
    sax.setTextWanted(false);
    Events events(*this);
    _pSax = &sax;
    _pHandler = &handler;
    torvane::XMLSaxReader::Result result = torvane::XMLSaxReader::kPAUSED;
    while (result == torvane::XMLSaxReader::kPAUSED) result = sax.next(events);
    if (result == torvane::XMLSaxReader::kFAILED) {
      std::string why = sax.getFailure();
      if (!why.empty() && why.back() == '.') why.pop_back();
      _failAt(why.empty() ? "the reading was stopped" : why, 0);
    } else {
      sound = _finish();
    }
    _nBytesRead = sax.getBytesRead();
    _pHandler = nullptr;
    _pSax = nullptr;
  }
  torvane::XMLLibrary::terminate();
  return sound;
}

void XMLDocumentParser::_updateTextWanted() {
  _pSax->setTextWanted(_skipDepth == 0 && (_metaDepth != 0 || _nOpenBuilders > 0));
}

// ---- events -------------------------------------------------------------------------------------

bool XMLDocumentParser::_start(const char* name, int depth) {
  if (_skipDepth != 0) return true;
  if (_fieldDepth != 0) return _startInField(name, depth);
  // The document element tells the form; it may itself be a section.
  if (depth == 1 && !_startRoot()) return false;
  if (_bodyDepth != 0) {
    if (std::strcmp(name, "object") == 0) return _startObject(depth);
    if (_nOpen > 0 && std::strcmp(name, "field") == 0) return _startField(depth);
    return true;  // anything else in the body is passed over; what lies inside it is still read
  }
  if (std::strcmp(name, "body") == 0) return _startBody(false, depth);
  if (std::strcmp(name, "wide-body") == 0) return _startBody(true, depth);
  if (_headerDepth != 0) return _startInHeader(name, depth);
  if (!_header.seen && std::strcmp(name, "header") == 0) {
    _header.seen = true;
    _headerDepth = depth;
    _header.name = _attribute("database");
    _header.version = _attribute("version");
  }
  return true;
}

bool XMLDocumentParser::_characters(const char* text, size_t length) {
  if (_skipDepth != 0) return true;
  if (_fieldDepth != 0) {
    // The text belongs to the innermost value element open.
    for (size_t i = _levels.size(); i-- > 0;) {
      if (_levels[i].builder >= 0) {
        _builders[static_cast<size_t>(_levels[i].builder)]->append(text, length);
        break;
      }
    }
    return true;
  }
  if (_metaDepth != 0) {
    if (length > kMaxMetaText - _metaText.size()) {
      fail("a meta text is too large to read");
      return false;
    }
    _metaText.append(text, length);
  }
  return true;
}

bool XMLDocumentParser::_end(int depth) {
  if (_skipDepth != 0) {
    if (depth == _skipDepth) _skipDepth = 0;
    return true;
  }
  if (_fieldDepth != 0) {
    if (depth > _fieldDepth) return _endInField(depth);
    _fieldDepth = 0;
    return _handled(_pHandler->onField(*this, _top().first, _field));
  }
  if (_nOpen > 0 && _open[_nOpen - 1].second == depth) {
    --_nOpen;
    return _handled(_pHandler->onObjectEnd(*this, _open[_nOpen].first));
  }
  if (depth == _bodyDepth) {
    _bodyDepth = 0;
    return true;
  }
  if (depth == _metaDepth) {
    _metaDepth = 0;
    if (_metaKind > 0) {
      _meta[static_cast<size_t>(_metaKind)].swap(_metaText);
      _metaSet[static_cast<size_t>(_metaKind)] = true;
    }
    _metaText.clear();
    return true;
  }
  if (depth == _classDepth) _classDepth = 0;
  if (depth == _classesDepth) _classesDepth = 0;
  if (depth == _librariesDepth) _librariesDepth = 0;
  if (depth == _exportsDepth) _exportsDepth = 0;
  if (depth == _importsDepth) {
    _importsDepth = 0;
    if (!_endImports()) return false;
  }
  if (depth == _headerDepth) {
    _headerDepth = 0;
    _header.meta.clear();
    for (size_t kind = 1; kind < _meta.size(); ++kind) {
      if (_metaSet[kind]) _header.meta.emplace_back(static_cast<int>(kind), _meta[kind]);
    }
    if (!_bImportsKnown) {
      // A header without imports: every import link met before it names nothing.
      _bImportsKnown = true;
      for (const PendingLink& link : _pendingImportLinks) {
        if (!_checkImportLink(link.id, link.line, link.where)) return false;
      }
      _pendingImportLinks.clear();
    }
  }
  return true;
}

// ---- the document element and the header --------------------------------------------------------

bool XMLDocumentParser::_startRoot() {
  const char* form = _pSax->attribute("form");
  if (form != nullptr) {
    if (std::strcmp(form, "wide") != 0) {
      fail("the document's form " + shown(form) + " is unknown");
      return false;
    }
    _bWide = true;
  }
  // The original document addresses kMaxObjects; a wide one as many as the library's reader
  // takes.
  _nMost = _bWide ? static_cast<size_t>(std::min(torvane::ObjectDatabase::kMaxTableObjects,
                                                 LocalList::getLocalListCapacity()))
                  : static_cast<size_t>(ObjectStreamFormat::kMaxObjects);
  return true;
}

bool XMLDocumentParser::_startInHeader(const char* name, int depth) {
  // Meta texts anywhere below the header; of each list, the first section.
  if (std::strcmp(name, "meta") == 0) {
    if (_metaDepth == 0) {
      _metaDepth = depth;
      const char* type = _attribute("type");
      _metaKind = 0;
      for (int kind = 1; kind < torvane::ObjectDatabase::kN_METAINFO; ++kind) {
        if (std::strcmp(type, torvane::ObjectDatabase::getMetaInfoName(
                                  static_cast<torvane::ObjectDatabase::METAINFO>(kind))) == 0) {
          _metaKind = kind;
        }
      }
      _metaText.clear();
    }
    return true;
  }
  struct Section {
    const char* name;
    int& depth;
    bool& seen;
  };
  const Section sections[] = {{"libraries", _librariesDepth, _bLibrariesSeen},
                              {"classes", _classesDepth, _bClassesSeen},
                              {"exports", _exportsDepth, _bExportsSeen},
                              {"imports", _importsDepth, _bImportsSeen}};
  for (const Section& section : sections) {
    if (std::strcmp(name, section.name) != 0) continue;
    if (!section.seen) section.depth = depth;
    section.seen = true;
    if (&section.depth == &_classesDepth) _header.classesListed = true;
    return true;
  }
  if (_librariesDepth != 0 && std::strcmp(name, "library") == 0) {
    Library library;
    library.name = _attribute("name");
    if (!_number(_attribute("version"), library.version)) {
      fail("the library " + shown(library.name) + " has no version number");
      return false;
    }
    _header.libraries.push_back(library);
    return true;
  }
  if (_classesDepth != 0 && std::strcmp(name, "class") == 0) {
    SchemaClass entry;
    entry.name = _attribute("name");
    entry.super = _attribute("super");
    _header.classes.push_back(entry);
    _classDepth = depth;
    return true;
  }
  if (_classDepth != 0 && std::strcmp(name, "field") == 0) {
    SchemaField field;
    field.name = _attribute("name");
    field.type = _attribute("type");
    _header.classes.back().fields.push_back(field);
    return true;
  }
  if (std::strcmp(name, "symbol") != 0) return true;
  if (_exportsDepth != 0) {
    // Whether the id names an object of the document is known at its end.
    Export entry;
    entry.label = _attribute("label");
    if (!_number(_attribute("id"), entry.id) || entry.id < ObjectStreamFormat::kFirstObjectId ||
        static_cast<size_t>(entry.id - ObjectStreamFormat::kFirstObjectId) >= _nMost) {
      fail("export #" + std::to_string(_header.exports.size()) + " " + shown(entry.label) +
           " names no object of the document");
      return false;
    }
    _header.exports.push_back(entry);
  }
  if (_importsDepth != 0) {
    Import entry;
    entry.label = _attribute("label");
    if (!_number(_attribute("id"), entry.id) || entry.id >= 0) {
      fail("import #" + std::to_string(_header.imports.size()) + " " + shown(entry.label) +
           " has no import id");
      return false;
    }
    _header.imports.push_back(entry);
  }
  return true;
}

bool XMLDocumentParser::_endImports() {
  // The original document numbers at most kMaxImports imports; a wide one no more than it lists.
  const size_t listed = _header.imports.size();
  const size_t most = _bWide ? listed : static_cast<size_t>(ObjectStreamFormat::kMaxImports);
  size_t slots = 0;
  for (size_t i = 0; i < listed; ++i) {
    const size_t index = static_cast<size_t>(-1 - static_cast<long long>(_header.imports[i].id));
    if (index >= most) {
      fail("import #" + std::to_string(i) + " " + shown(_header.imports[i].label) +
           " has no import id");
      return false;
    }
    slots = std::max(slots, index + 1);
  }
  _importSlot.assign(slots, -1);
  for (size_t i = 0; i < listed; ++i) {
    _importSlot[static_cast<size_t>(-1 - static_cast<long long>(_header.imports[i].id))] =
        static_cast<int>(i);
  }
  _bImportsKnown = true;
  for (const PendingLink& link : _pendingImportLinks) {
    if (!_checkImportLink(link.id, link.line, link.where)) return false;
  }
  _pendingImportLinks.clear();
  _pendingImportLinks.shrink_to_fit();
  return true;
}

// ---- the body and its objects -------------------------------------------------------------------

bool XMLDocumentParser::_startBody(bool wideBody, int depth) {
  if (_bWide) {
    // A wide document never has a "body": a reader of the original document must find none.
    if (!wideBody) {
      fail("a wide document (form=\"wide\") holds its objects in <wide-body>, not in <body>");
      return false;
    }
    if (_nWideBodies++ > 0) {
      _skipDepth = depth;  // counted; refused at the end
      return true;
    }
    _wideCountText = _attribute("count");
    _wideCountLine = getLine();
  } else if (wideBody) {
    // The form was lost or never written: refused at the end.
    ++_nWideBodies;
    _skipDepth = depth;
    return true;
  } else if (_nBodies++ > 0) {
    _skipDepth = depth;  // the first body is the document's
    return true;
  }
  _bodyDepth = depth;
  return _handled(_pHandler->onBody(*this));
}

bool XMLDocumentParser::_startObject(int depth) {
  const size_t position = _nObjects;
  if (position >= _nMost) {
    fail(std::to_string(position + 1) + " objects are more than a document can address");
    return false;
  }
  const char* idText = _attribute("id");
  int id = 0;
  if (!_number(idText, id) || id < ObjectStreamFormat::kFirstObjectId ||
      static_cast<size_t>(id - ObjectStreamFormat::kFirstObjectId) >= _nMost) {
    fail("object #" + std::to_string(position) + " in document order has no id of the document (" +
         shown(idText) + ")");
    return false;
  }
  const size_t local = static_cast<size_t>(id - ObjectStreamFormat::kFirstObjectId);
  if (local / 64 >= _idSeen.size()) _idSeen.resize(local / 64 + 1, 0);
  const uint64_t bit = uint64_t(1) << (local % 64);
  if ((_idSeen[local / 64] & bit) != 0) {
    fail("two objects have the id " + std::to_string(id));
    return false;
  }
  _idSeen[local / 64] |= bit;
  // The slots of the open objects are used again, with the room of their class names.
  if (_nOpen == _open.size()) _open.emplace_back();
  Object& object = _open[_nOpen].first;
  _open[_nOpen++].second = depth;
  object.position = position;
  object.id = id;
  object.className.assign(_attribute("class"));
  object.line = getLine();
  if (id > _nMaxId) {
    _nMaxId = id;
    _maxIdLine = object.line;
    _maxIdPosition = position;
  }
  ++_nObjects;
  return _handled(_pHandler->onObject(*this, object));
}

bool XMLDocumentParser::_startField(int depth) {
  Field& field = _field;
  field.name = _attribute("name");
  field.line = getLine();
  // "<class>::<field>": the class is everything before the last "::" and carries its namespace,
  // so a name holds at least two.
  const size_t first = field.name.find("::");
  const size_t last = field.name.rfind("::");
  if (first == std::string::npos || first == last) {
    fail("the field name " + shown(field.name) + " of object #" +
         std::to_string(_top().first.index()) +
         " has no class with its namespace (error in class syntax)");
    return false;
  }
  field.fieldPart = last + 2;
  field.first = Field::kNONE;
  field.values.clear();
  field.valueCount = 0;
  field.hasLink = false;
  field.link = 0;
  Array& array = field.array;
  array.present = false;
  array.size = 0;
  array.container.clear();
  array.elementType.clear();
  array.values.clear();
  array.valueCount = 0;
  array.links.clear();
  array.linkCount = 0;
  // A large field's room is given back rather than kept for the rest of the document.
  if (field.values.capacity() > 4096) std::vector<Value>().swap(field.values);
  if (array.values.capacity() > 4096) std::vector<Value>().swap(array.values);
  if (array.links.capacity() > 65536) std::vector<int>().swap(array.links);
  _levels.clear();
  _nOpenBuilders = 0;
  _fieldDepth = depth;
  return true;
}

std::string XMLDocumentParser::_whereInField() const {
  return "field " + _field.name + " of object #" + std::to_string(_top().first.index());
}

// ---- inside a field -----------------------------------------------------------------------------

bool XMLDocumentParser::_startInField(const char* name, int depth) {
  (void)depth;
  const int parent = _levels.empty() ? -1 : _levels.back().role;
  const bool inValue = !_levels.empty() && _levels.back().builder >= 0;
  Level level = {kR_OTHER, -1};
  Field& field = _field;
  if (std::strcmp(name, "object") == 0) {
    fail("an <object> lies inside " + _whereInField());
    return false;
  }
  if (name[0] == 'p' && name[1] == 0 && (parent == -1 || parent == kR_ARRAY || inValue)) {
    const char* type = _attribute("type");
    ValueBuilder::Check check = ValueBuilder::checkOf(type);
    bool keep = false;
    if (parent == -1) {
      level.role = kR_VALUE;
      keep = field.values.size() < _nElementLimit;
      ++field.valueCount;
      if (field.first == Field::kNONE) field.first = Field::kVALUE;
    } else if (parent == kR_ARRAY) {
      level.role = kR_ARRAY_VALUE;
      keep = field.array.values.size() < _nElementLimit;
      ++field.array.valueCount;
    } else {
      // An Image's first inner value is its raw data, whatever its word says (as the library
      // reads it); other inner values are checked by their own words and not kept.
      level.role = kR_INNER;
      ValueBuilder& outer = *_builders[static_cast<size_t>(_levels.back().builder)];
      if (outer.check == ValueBuilder::kIMAGE && outer.nInner == 0) check = ValueBuilder::kRAW;
      ++outer.nInner;
    }
    if (static_cast<size_t>(_nOpenBuilders) == _builders.size())
      _builders.push_back(new ValueBuilder);
    level.builder = _nOpenBuilders++;
    _builders[static_cast<size_t>(level.builder)]->start(type, check, keep, _nTextLimit, getLine());
  } else if (std::strcmp(name, "link") == 0 && (parent == -1 || parent == kR_ARRAY)) {
    const bool direct = parent == -1;
    if (!direct || !field.hasLink) {
      const char* idText = _attribute("id");
      int id = 0;
      const long long element = direct ? -1 : static_cast<long long>(field.array.linkCount);
      if (!_number(idText, id) || (!_bWide && (id < SHRT_MIN || id > SHRT_MAX))) {
        fail(_linkWhere(element, field.name, _top().first.index()) + " has no id (" +
             shown(idText) + ")");
        return false;
      }
      if (!_checkLink(id, element)) return false;
      if (direct) {
        level.role = kR_LINK;
        field.hasLink = true;
        field.link = id;
        if (field.first == Field::kNONE) field.first = Field::kLINK;
      } else {
        level.role = kR_ARRAY_LINK;
        if (field.array.links.size() < _nElementLimit) field.array.links.push_back(id);
        ++field.array.linkCount;
      }
    }
  } else if (std::strcmp(name, "array") == 0 && parent == -1 && !field.array.present) {
    Array& array = field.array;
    const char* sizeText = _attribute("size");
    if (!_number(sizeText, array.size) || array.size < 0) {
      fail("the array of " + _whereInField() + " has no size (" + shown(sizeText) + ")");
      return false;
    }
    array.present = true;
    array.container = _attribute("container");
    array.elementType = _attribute("type");
    level.role = kR_ARRAY;
    if (field.first == Field::kNONE) field.first = Field::kARRAY;
  }
  _levels.push_back(level);
  return true;
}

bool XMLDocumentParser::_endInField(int depth) {
  (void)depth;
  const Level level = _levels.back();
  if (level.builder >= 0 && !_endValue()) return false;
  _levels.pop_back();
  if (level.role != kR_ARRAY) return true;
  // The array's size against what it holds, as the library reads it: values must cover the
  // size; links may fall short (the rest stay empty), but not by more than the bytes read so far
  // (no size the document cannot justify). An array without elements is of links unless its
  // type names a value type.
  const Array& array = _field.array;
  const size_t size = static_cast<size_t>(array.size);
  const bool links = array.linkCount > 0 ||
                     (array.valueCount == 0 &&
                      ValueFormatter::typeOf(array.elementType.c_str()) == ValueFormatter::kT_NONE);
  if (links) {
    if (size > array.linkCount && size - array.linkCount > getBytesRead()) {
      fail("the array of " + _whereInField() + " of " + std::to_string(size) +
           " links is out of range");
      return false;
    }
  } else if (size > array.valueCount) {
    fail("the array of " + _whereInField() + " of " + std::to_string(size) + " elements holds " +
         std::to_string(array.valueCount) + " values");
    return false;
  }
  return true;
}

bool XMLDocumentParser::_endValue() {
  const Level level = _levels.back();
  ValueBuilder& builder = *_builders[static_cast<size_t>(level.builder)];
  --_nOpenBuilders;
  const bool valid = builder.finish();
  if (level.role == kR_INNER) {
    // Folded into the Image around it (its first inner value); others only checked.
    ValueBuilder& outer = *_builders[static_cast<size_t>(_levels[_levels.size() - 2].builder)];
    if (outer.check == ValueBuilder::kIMAGE && outer.nInner == 1) {
      outer.innerValid = valid;
      outer.value.rawCount = builder.value.rawCount;
      outer.value.rawHead = builder.value.rawHead;
      if (!valid) {
        _failAt("the " + _whereInField() + " is an Image without valid raw data", builder.line);
        return false;
      }
      return true;
    }
  }
  if (!valid) {
    const std::string what = builder.check == ValueBuilder::kIMAGE ? "an Image without raw data"
                             : builder.tooLong
                                 ? "no " + builder.value.type + ": a text of " +
                                       std::to_string(builder.value.length) + " bytes"
                                 : "no " + builder.value.type + ": " + shown(builder.value.text);
    _failAt("the value of " + _whereInField() + " is " + what, builder.line);
    return false;
  }
  if (!_handled(_pHandler->onValue(*this, _top().first, _field, builder.value,
                                   level.role == kR_ARRAY_VALUE))) {
    return false;
  }
  if (builder.keep) {
    std::vector<Value>& values = level.role == kR_VALUE ? _field.values : _field.array.values;
    values.push_back(std::move(builder.value));
  }
  return true;
}

// ---- links and the end of the document ----------------------------------------------------------

std::string XMLDocumentParser::_linkWhere(long long element, const std::string& field,
                                          size_t object) {
  return "the link " + (element < 0 ? std::string() : "#" + std::to_string(element) + " ") +
         "of field " + field + " of object #" + std::to_string(object);
}

bool XMLDocumentParser::_checkLink(int id, long long element) {
  if (id == ObjectStreamFormat::kNullId) return true;
  const size_t object = _top().first.index();
  if (id > 0) {
    if (id < ObjectStreamFormat::kFirstObjectId ||
        static_cast<size_t>(id - ObjectStreamFormat::kFirstObjectId) >= _nMost) {
      fail(_linkWhere(element, _field.name, object) + " names no object (id " + std::to_string(id) +
           ")");
      return false;
    }
    // Whether it names an object of the document is known at its end: the ids are unique and
    // below 10001 + N, so the largest decides. Where it lies is told only if it fails.
    if (id > _nMaxLink) {
      _nMaxLink = id;
      _maxLinkLine = getLine();
      _maxLinkField.assign(_field.name);
      _maxLinkElement = element;
      _maxLinkObject = object;
    }
    return true;
  }
  if (_bImportsKnown) {
    if (importLabel(static_cast<size_t>(-1 - static_cast<long long>(id))) != nullptr) return true;
    return _checkImportLink(id, getLine(), _linkWhere(element, _field.name, object));
  }
  // Before the header (which may follow the body): checked once the imports are known.
  _pendingImportLinks.push_back(
      PendingLink{id, getLine(), _linkWhere(element, _field.name, object)});
  return true;
}

bool XMLDocumentParser::_checkImportLink(int id, long long line, const std::string& where) {
  if (importLabel(static_cast<size_t>(-1 - static_cast<long long>(id))) != nullptr) return true;
  return _failAt(where + " names no import (id " + std::to_string(id) + ")", line);
}

bool XMLDocumentParser::_finish() {
  // The sections.
  if (_bWide) {
    if (_nWideBodies != 1) {
      return _failAt("a wide document (form=\"wide\") needs exactly one <wide-body>, not " +
                         std::to_string(_nWideBodies),
                     0);
    }
  } else if (_nWideBodies > 0) {
    return _failAt(_nBodies == 0 ? "the document has no <body>; its <wide-body> is read only in a "
                                   "document whose <torvane> says form=\"wide\""
                                 : "a <wide-body> belongs only to a document whose <torvane> says "
                                   "form=\"wide\"",
                   0);
  } else if (_nBodies == 0) {
    return _failAt("the document has no <body>", 0);
  }
  const size_t n = _nObjects;
  int count = 0;
  if (_bWide &&
      (!_number(_wideCountText.c_str(), count) || count < 0 || static_cast<size_t>(count) != n)) {
    return _failAt("the <wide-body> holds " + std::to_string(n) + " objects; its count says " +
                       shown(_wideCountText),
                   _wideCountLine);
  }
  // The ids: unique, each below 10001 + N, so they name the objects 0 to N - 1.
  const long long end = ObjectStreamFormat::kFirstObjectId + static_cast<long long>(n);
  if (n > 0 && _nMaxId >= end) {
    return _failAt("object #" + std::to_string(_maxIdPosition) +
                       " in document order has no id of the document (" + std::to_string(_nMaxId) +
                       ", " + std::to_string(n) + " objects)",
                   _maxIdLine);
  }
  for (size_t k = 0; k < _header.exports.size(); ++k) {
    if (_header.exports[k].id >= end) {
      return _failAt("export #" + std::to_string(k) + " " + shown(_header.exports[k].label) +
                         " names no object of the document",
                     0);
    }
  }
  if (_nMaxLink >= end) {
    return _failAt(_linkWhere(_maxLinkElement, _maxLinkField, _maxLinkObject) +
                       " names no object (id " + std::to_string(_nMaxLink) + ", " +
                       std::to_string(n) + " objects)",
                   _maxLinkLine);
  }
  for (const PendingLink& link : _pendingImportLinks) {
    if (!_checkImportLink(link.id, link.line, link.where)) return false;
  }
  _pendingImportLinks.clear();
  return true;
}

}  // namespace tvtool
