// CommandVerify.cpp - tvtool verify: the CRC, every object record, the links, and with --plugin
// the load into the program's classes.
#include "Commands.h"

#include "ToolMessages.h"
#include "ToolSteps.h"

#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/Serializer.h>

#include <cstdio>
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

}  // namespace

int commandVerify(const Options& options) {
  const std::string& name = options.files[0];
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
  if (pRoot == nullptr) {
    message("%s: the load into the program's classes failed%s", name.c_str(), detail.c_str());
    return kBAD_INPUT;
  }
  const int count = loader.getDatabase()->getNumObjects();
  pRoot->unlink();
  std::printf("%s: loaded: %d objects, root %s\n", name.c_str(), count,
              loader.getDatabase()->getRootObject() != nullptr ? loader.getDatabase()->getRootObject()->getClassName() : "-");
  return kOK;
}

}  // namespace tvtool
