// CommandDump.cpp - tvtool dump: every object with its fields by name, as text or JSON.
//
// A binary stream's records are checked in one walk, then shown in another. An XML document is
// shown as it is read, one field element at a time (XMLDocumentParser), in the same shapes: an
// original document is checked whole first, which tells the object count of the first line (and
// its header, wherever it lies); a wide one states its count and is shown in one pass, so a
// fault found late ends the output with the tool's line.
#include "Commands.h"

#include "ToolMessages.h"
#include "ToolSteps.h"
#include "XMLInput.h"
#include "XMLValueFormatter.h"

#include <cstdio>
#include <string>

namespace tvtool {

namespace {

// The note of a dump with classes the program does not know, said once: a stream records the
// storage size of a field, not its type, so their values are shown by size. Empty when every
// class is known.
std::string unknownClassesNote(const ParsedStream& stream) {
  const size_t classes = stream.parser->classes().size();
  const size_t known = static_cast<size_t>(stream.formatter->getKnownClassCount());
  if (known >= classes) return std::string();
  return std::to_string(classes - known) + " of " + std::to_string(classes) +
         " classes are not known here: the stream records the sizes of their fields, not the "
         "types, so their values are shown by size (a float and an int of 4 bytes look alike); "
         "--plugin gives the classes";
}

// The dumps walk the object records once more after commandDump found them sound: they print
// each as it is read and keep none.
void dumpJson(const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  const std::string note = unknownClassesNote(stream);
  std::string out = "{\"name\":" + ValueFormatter::jsonString(parser.getName()) +
                    ",\"byteOrder\":\"" + (parser.isBigEndian() ? "big" : "little") + "\"" +
                    (note.empty() ? std::string() : ",\"note\":" + ValueFormatter::jsonString(note)) +
                    ",\"meta\":{";
  for (size_t i = 0; i < parser.meta().size(); ++i) {
    if (i > 0) out += ",";
    out += ValueFormatter::jsonString(ObjectStreamParser::metaKeyName(parser.meta()[i].first)) +
           ":" + ValueFormatter::jsonString(parser.meta()[i].second);
  }
  out += "},\"objects\":[";
  std::fputs(out.c_str(), stdout);
  stream.parser->scanObjects([&](size_t r, const ObjectStreamParser::Record& record,
                                 const ObjectStreamParser::Value* values) {
    out = (r > 0 ? ",\n" : "\n");
    out += "{\"id\":" + std::to_string(r) + ",\"class\":" + ValueFormatter::jsonString(stream.classOf(record)) +
           ",\"fields\":{";
    for (size_t v = 0; v < record.valueCount; ++v) {
      if (v > 0) out += ",";
      out += ValueFormatter::jsonString(stream.fieldOf(values[v]).name) + ":" +
             stream.formatter->format(values[v], true);
    }
    out += "}}";
    std::fputs(out.c_str(), stdout);
    return true;
  });
  std::fputs("\n]}\n", stdout);
}

void dumpText(const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  const std::string note = unknownClassesNote(stream);
  std::printf("%s: %d objects%s%s\n", parser.getName().c_str(), parser.getDeclaredObjectCount(),
              note.empty() ? "" : "; ", note.c_str());
  stream.parser->scanObjects([&](size_t r, const ObjectStreamParser::Record& record,
                                 const ObjectStreamParser::Value* values) {
    std::printf("#%zu %s\n", r, stream.classOf(record).c_str());
    for (size_t v = 0; v < record.valueCount; ++v) {
      std::printf("  %s = %s\n", stream.fieldOf(values[v]).name.c_str(),
                  stream.formatter->format(values[v], false).c_str());
    }
    return true;
  });
}

// ---- XML documents ------------------------------------------------------------------------------

// Prints the objects of an XML document as they are read, in document order. An object element
// inside another one ends the outer object's entry; its further fields, if any, open another.
class XMLDump : public XMLDocumentParser::Handler {
 public:
  // `pHeader` and `count`: what a checking pass read (count -1: none, the document states it).
  XMLDump(XMLValueFormatter& formatter, bool json, const XMLDocumentParser::Header* pHeader,
          long long count)
      : _formatter(formatter), _json(json), _pHeader(pHeader), _count(count) {}

  bool onBody(XMLDocumentParser& parser) override {
    const XMLDocumentParser::Header& header = _pHeader != nullptr ? *_pHeader : parser.header();
    if (_json) {
      std::string out =
          "{\"name\":" + ValueFormatter::jsonString(header.name) + ",\"byteOrder\":null,\"meta\":{";
      for (size_t i = 0; i < header.meta.size(); ++i) {
        if (i > 0) out += ",";
        out += ValueFormatter::jsonString(ObjectStreamParser::metaKeyName(header.meta[i].first)) +
               ":" + ValueFormatter::jsonString(header.meta[i].second);
      }
      std::fputs((out + "},\"objects\":[").c_str(), stdout);
    } else {
      const long long count = _count >= 0 ? _count : parser.getStatedCount();
      std::printf("%s: %s objects\n", header.name.c_str(),
                  count >= 0 ? std::to_string(count).c_str() : "?");
    }
    _bStarted = true;
    return true;
  }
  bool onObject(XMLDocumentParser&, const XMLDocumentParser::Object& object) override {
    _close();
    _openEntry(object);
    return true;
  }
  bool onField(XMLDocumentParser&, const XMLDocumentParser::Object& object,
               const XMLDocumentParser::Field& field) override {
    if (_openId != object.id) {
      _close();
      _openEntry(object);
    }
    const std::string value =
        _formatter.format(field, _formatter.hint(object.className, field), _json);
    if (_json) {
      _entry +=
          (_nFields++ > 0 ? "," : "") + ValueFormatter::jsonString(field.fieldName()) + ":" + value;
    } else {
      _entry += "  " + std::string(field.fieldName()) + " = " + value + "\n";
    }
    // A large entry goes out in pieces.
    if (_entry.size() > (1u << 16)) {
      std::fputs(_entry.c_str(), stdout);
      _entry.clear();
    }
    return true;
  }
  bool onObjectEnd(XMLDocumentParser&, const XMLDocumentParser::Object& object) override {
    if (_openId == object.id) _close();
    return true;
  }
  // Ends the output of a sound document.
  void finish() {
    _close();
    if (_json && _bStarted) std::fputs("\n]}\n", stdout);
  }

 private:
  void _openEntry(const XMLDocumentParser::Object& object) {
    _openId = object.id;
    _nFields = 0;
    if (_json) {
      _entry = std::string(_nEntries++ > 0 ? ",\n" : "\n") +
               "{\"id\":" + std::to_string(object.index()) +
               ",\"class\":" + ValueFormatter::jsonString(object.className) + ",\"fields\":{";
    } else {
      _entry = "#" + std::to_string(object.index()) + " " + object.className + "\n";
    }
  }
  void _close() {
    if (_openId == 0) return;
    if (_json) _entry += "}}";
    std::fputs(_entry.c_str(), stdout);
    _entry.clear();
    _openId = 0;
  }

  XMLValueFormatter& _formatter;
  bool _json;
  const XMLDocumentParser::Header* _pHeader;
  long long _count;
  bool _bStarted = false;
  int _openId = 0;  // the object whose entry is open, 0 for none
  size_t _nEntries = 0;
  size_t _nFields = 0;
  std::string _entry;
};

// Stops a checking pass at the body of a wide document, which is shown in one pass.
class OriginalOnly : public XMLDocumentParser::Handler {
 public:
  bool onBody(XMLDocumentParser& parser) override {
    wide = parser.isWide();
    return !wide;
  }
  bool wide = false;
};

int dumpXML(const Options& options, XMLInput& input) {
  XMLDocumentParser check;
  check.setElementLimit(0);
  check.setTextLimit(0);
  OriginalOnly original;
  const bool sound = input.parse(check, original, false);
  if (!sound && !original.wide) {
    input.report(check);
    return kBAD_INPUT;
  }
  XMLDocumentParser parser;
  if (!options.json) parser.setElementLimit(XMLValueFormatter::kShownElements);
  XMLValueFormatter formatter(parser);
  XMLDump dump(formatter, options.json, sound ? &check.header() : nullptr,
               sound ? static_cast<long long>(check.getObjectCount()) : -1);
  if (!input.parse(parser, dump)) return kBAD_INPUT;
  dump.finish();
  return kOK;
}

}  // namespace

int commandDump(const Options& options) {
  const std::string& name = options.files[0];
  XMLInput xml;
  if (xml.open(name)) return dumpXML(options, xml);
  ParsedStream stream;
  if (!loadBinary(name, stream.input) || !parseInput(name, stream)) return kBAD_INPUT;
  // A damaged stream is refused before anything is printed: the records are read twice, to
  // check them and to print them, and never kept.
  if (!stream.parser->scanObjects([](size_t, const ObjectStreamParser::Record&, const ObjectStreamParser::Value*) {
        return true;
      })) {
    reportRecordFailure(name, stream);
    return kBAD_INPUT;
  }
  if (options.json) {
    dumpJson(stream);
  } else {
    dumpText(stream);
  }
  return kOK;
}

}  // namespace tvtool
