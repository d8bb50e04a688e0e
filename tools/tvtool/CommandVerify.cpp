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

// Checks every link of a known class against the object and import tables; false (reported) at
// the first that names neither.
bool verifyLinks(const std::string& name, const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  std::vector<int> ids;
  for (size_t r = 0; r < parser.records().size(); ++r) {
    const auto& record = parser.records()[r];
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      bool good = stream.formatter->links(value, ids);
      for (int id : ids) good = good && !stream.formatter->isBadId(id);
      if (!good) {
        message("%s: object #%zu: the link field \"%s\" names no object or import (at byte %u)",
                name.c_str(), r, stream.fieldOf(value).name.c_str(), value.offset);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int commandVerify(const Options& options) {
  const std::string& name = options.files[0];
  ParsedStream stream;
  if (!loadBinary(name, stream.input, !options.plugins.empty())) return kBAD_INPUT;
  if (stream.input.getKind() == ToolInput::kBINARY) {
    if (!parseInput(name, stream, true) || !verifyLinks(name, stream)) return kBAD_INPUT;
    std::printf("%s: sound: CRC 0x%08X, %zu classes (%d known), %zu objects\n", name.c_str(),
                stream.parser->computeCRC(), stream.parser->classes().size(),
                stream.formatter->getKnownClassCount(), stream.parser->records().size());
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
