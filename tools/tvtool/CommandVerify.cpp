// CommandVerify.cpp - tvtool verify: the CRC, every object record, the links, and with --plugin
// the load into the program's classes.
//
// An XML document has no CRC: it is read whole (XMLDocumentParser checks its ids, links, exports,
// imports and value texts), and with --plugin loaded from its file as a stream.
#include "Commands.h"

#include "Progress.h"
#include "ToolMessages.h"
#include "ToolSteps.h"
#include "XMLInput.h"
#include "XMLValueFormatter.h"

#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/Serializer.h>

#include <cstdio>
#include <set>
#include <vector>

namespace tvtool {

namespace {

// Parses every object record, one at a time and keeping none, and checks every link of a known
// class against the object and import tables; false (reported) at the first broken record or link
// that names neither.
bool verifyRecords(const std::string& name, const ParsedStream& stream) {
  std::vector<int> ids;
  bool linksGood = true;
  const bool sound = stream.parser->scanObjects(
      [&](size_t r, const ObjectStreamParser::Record& record, const ObjectStreamParser::Value* value) {
        for (size_t v = 0; v < record.valueCount; ++v, ++value) {
          bool good = stream.formatter->links(*value, ids);
          for (int id : ids) good = good && !stream.formatter->isBadId(id);
          if (!good) {
            message("%s: object #%zu: the link field \"%s\" names no object or import (at byte %u)",
                    name.c_str(), r, stream.fieldOf(*value).name.c_str(), value->offset);
            linksGood = false;
            return false;
          }
        }
        return true;
      });
  if (!linksGood) return false;
  return sound || reportRecordFailure(name, stream);
}

// Prints what the full load found; the exit status.
int reportLoad(const std::string& name, torvane::Serializer& loader, torvane::Object* pRoot,
               const std::string& detail) {
  if (pRoot == nullptr) {
    message("%s: the load into the program's classes failed%s", name.c_str(), detail.c_str());
    return kBAD_INPUT;
  }
  const int count = loader.getDatabase()->getNumObjects();
  pRoot->unlink();
  std::printf("%s: loaded: %d objects, root %s\n", name.c_str(), count,
              loader.getDatabase()->getRootObject() != nullptr
                  ? loader.getDatabase()->getRootObject()->getClassName()
                  : "-");
  return kOK;
}

// ---- XML documents ------------------------------------------------------------------------------

// The classes of the objects, for a document without a classes section.
class ObjectClasses : public XMLDocumentParser::Handler {
 public:
  bool onObject(XMLDocumentParser&, const XMLDocumentParser::Object& object) override {
    if (_last != object.className) {
      _last = object.className;
      names.insert(object.className);
    }
    return true;
  }
  std::set<std::string> names;

 private:
  std::string _last;
};

// Loads the document from its file, as a stream, into the program's classes (the XML handler is
// chosen by the extension "tvx", whatever the file's name says).
torvane::Object* loadXMLIntoClasses(const std::string& name, XMLInput& input,
                                    torvane::Serializer& loader, std::string& detail) {
  torvane::Stream* pStream = input.openStream();
  if (pStream == nullptr) return nullptr;
  char extension[8];
  const bool tvx = torvane::Serializer::getExtension(extension, sizeof extension, name.c_str()) &&
                   std::string(extension) == "tvx";
  CaptureScope capture;
  torvane::Object* pRoot = nullptr;
  {
    SerializerProgress progress(name.c_str(), input.getFileSize() > ToolInput::kProgressBytes);
    loader.setProgressCallback(&SerializerProgress::callback, &progress);
    pRoot = loader.deserialize((tvx ? name : name + ".tvx").c_str(), pStream);
    loader.setProgressCallback(nullptr, nullptr);
  }
  detail = CaptureScope::detail();
  return pRoot;
}

int verifyXML(const Options& options, XMLInput& input) {
  const std::string& name = options.files[0];
  XMLDocumentParser parser;
  parser.setElementLimit(0);
  parser.setTextLimit(0);
  XMLValueFormatter formatter(parser);
  ObjectClasses objectClasses;
  if (!input.parse(parser, objectClasses)) return kBAD_INPUT;
  const XMLDocumentParser::Header& header = parser.header();
  size_t classes = 0;
  size_t known = 0;
  if (header.classesListed) {
    for (const auto& entry : header.classes) known += formatter.isClassKnown(entry.name) ? 1 : 0;
    classes = header.classes.size();
  } else {
    for (const std::string& className : objectClasses.names)
      known += formatter.isClassKnown(className) ? 1 : 0;
    classes = objectClasses.names.size();
  }
  std::printf("%s: sound: %sXML object document, %zu classes (%zu known), %zu objects\n",
              name.c_str(), parser.isWide() ? "wide " : "", classes, known,
              parser.getObjectCount());
  if (options.plugins.empty()) return kOK;
  torvane::Serializer loader;
  std::string detail;
  torvane::Object* pRoot = loadXMLIntoClasses(name, input, loader, detail);
  return reportLoad(name, loader, pRoot, detail);
}

}  // namespace

int commandVerify(const Options& options) {
  const std::string& name = options.files[0];
  XMLInput xml;
  if (xml.open(name)) return verifyXML(options, xml);
  ParsedStream stream;
  if (!loadBinary(name, stream.input, !options.plugins.empty())) return kBAD_INPUT;
  if (stream.input.getKind() == ToolInput::kBINARY) {
    if (!parseInput(name, stream) || !verifyRecords(name, stream)) return kBAD_INPUT;
    // The stored CRC: parseInput found it equal to the computed one.
    std::printf("%s: sound: CRC 0x%08X, %zu classes (%d known), %d objects\n", name.c_str(),
                stream.parser->getStoredCRC(), stream.parser->classes().size(),
                stream.formatter->getKnownClassCount(), stream.parser->getDeclaredObjectCount());
  }
  if (options.plugins.empty()) return kOK;

  if (!canReadXML(name, stream.input)) return kBAD_INPUT;
  torvane::Serializer loader;
  std::string detail;
  torvane::Object* pRoot = loadIntoClasses(name, stream.input, loader, detail);
  return reportLoad(name, loader, pRoot, detail);
}

}  // namespace tvtool
