// TvtoolReaderFuzzer.cpp - tvtool's generic readers over any bytes: the binary object stream
// (ObjectStreamParser, walked by ValueFormatter and the reasons of the wide form) and the XML
// object document (XMLDocumentParser, walked by XMLValueFormatter).
//
// An input that looks like XML (ObjectStreamFormat::looksLikeXML) is read as a document, under an
// element and text limit chosen by its size (none, a few, nothing kept); any other as a binary
// stream: header, CRC, schema, the wide form's reasons (a scan of the records) and every record,
// each value formatted as text and as JSON, its links and ids. The target's classes (tvfuzz::Item
// and tvfuzz::Derived, every field kind) are registered, so values of the seeds' classes take the
// typed paths and others the generic ones. Checks: a parse fails exactly when it says why; no JSON
// value holds a raw control character (JSON must escape them); the tracker (started with
// tracking on) holds as many blocks after an input as before (the library's SAX reader and its
// start of the XML library). Seed corpus: fuzz/corpus/TvtoolReaderFuzzer/.
#include <torvane/ArrayMemberField.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveMemberField.h>

#include "ObjectReaderFuzzSupport.h"
#include "ObjectStreamParser.h"
#include "ValueFormatter.h"
#include "WideReasons.h"
#include "XMLDocumentParser.h"
#include "XMLValueFormatter.h"
#include "format/XMLLibrary.h"

#include <string>
#include <vector>

namespace tvfuzz {

class Item : public torvane::Object {
  TORVANE_CLASS(Item)
  KESH_FUZZ_ITEM_MEMBERS(short, _s16)
};
TORVANE_IMPLEMENT_CLASS(Item, torvane::Object, "tvfuzz::Item", torvane::Libtorvane)
TORVANE_FIELDS(Item) { KESH_FUZZ_ITEM_FIELDS(_s16); }

class Derived : public Item {
  TORVANE_CLASS(Derived)
 public:
  Item* _pOther = nullptr;
};
TORVANE_IMPLEMENT_CLASS(Derived, Item, "tvfuzz::Derived", torvane::Libtorvane)
TORVANE_FIELDS(Derived) { TORVANE_WEAK_LINK(_pOther); }

}  // namespace tvfuzz

namespace {

using tvtool::ObjectStreamParser;
using tvtool::ValueFormatter;
using tvtool::XMLDocumentParser;
using tvtool::XMLValueFormatter;

// JSON escapes every character below 0x20 inside strings and allows none outside them.
void checkJson(const std::string& json) {
  for (unsigned char c : json) {
    if (c < 0x20) __builtin_trap();
  }
}

void readBinary(const uint8_t* data, size_t size) {
  ObjectStreamParser parser(data, size);
  if (parser.parseHeader()) (void)parser.computeCRC();
  if (!parser.parseSchema()) {
    if (!parser.failed()) __builtin_trap();
    return;
  }
  ValueFormatter formatter(parser);
  (void)tvtool::findWideReasons(parser, formatter, true);
  if (!parser.parseObjects()) {
    if (!parser.failed()) __builtin_trap();
    return;
  }
  std::vector<int> ids;
  for (const ObjectStreamParser::Value& value : parser.values()) {
    (void)formatter.format(value, false);
    checkJson(formatter.format(value, true));
    (void)formatter.extentOf(value);
    if (formatter.links(value, ids)) {
      for (int id : ids) {
        (void)formatter.formatId(id, false);
        checkJson(formatter.formatId(id, true));
      }
    }
  }
}

// Formats every field of the document as the commands do.
class Walk : public XMLDocumentParser::Handler {
 public:
  explicit Walk(XMLValueFormatter& formatter) : _formatter(formatter) {}
  bool onField(XMLDocumentParser&, const XMLDocumentParser::Object& object,
               const XMLDocumentParser::Field& field) override {
    const XMLValueFormatter::Hint& hint = _formatter.hint(object.className, field);
    for (const XMLValueFormatter::Hint& shown : {XMLValueFormatter::Hint(), hint}) {
      (void)_formatter.format(field, shown, false);
      checkJson(_formatter.format(field, shown, true));
      (void)_formatter.isArray(field, shown);
      if (_formatter.links(field, shown, _ids)) {
        for (int id : _ids) checkJson(_formatter.formatId(id, true));
      }
    }
    (void)_formatter.declaredType(field);
    (void)_formatter.isClassKnown(object.className);
    return true;
  }

 private:
  XMLValueFormatter& _formatter;
  std::vector<int> _ids;
};

void readXML(const uint8_t* data, size_t size) {
  torvane::MemoryStream stream;
  stream.initializeReadBuffer(data, static_cast<unsigned int>(size));
  XMLDocumentParser parser;
  if (size % 3 == 1) {
    parser.setElementLimit(3);
    parser.setTextLimit(8);
  } else if (size % 3 == 2) {
    parser.setElementLimit(0);
    parser.setTextLimit(0);
  }
  XMLValueFormatter formatter(parser);
  Walk walk(formatter);
  const bool sound = parser.parse(&stream, walk);
  if (sound == parser.failed()) __builtin_trap();
  for (size_t k = 0; k <= parser.getImportSlots(); ++k) (void)parser.importLabel(k);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kesh_fuzz::startObjectTarget<tvfuzz::Derived>();
  // Held for the run, so that each parse's start of the XML library is a cheap one; a warm-up
  // builds what the parser keeps from its first use before any input's blocks are counted.
  torvane::XMLLibrary::initialize();
  const char kDocument[] =
      "<torvane><body><object id=\"10001\" class=\"tvfuzz::Item\"/></body></torvane>";
  readXML(reinterpret_cast<const uint8_t*>(kDocument), sizeof(kDocument) - 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kesh_fuzz::kLimit) return 0;
  kesh_fuzz::BlockCountCheck blocks;
  if (torvane::ObjectStreamFormat::looksLikeXML(data, size)) {
    readXML(data, size);
  } else {
    readBinary(data, size);
  }
  return 0;
}
