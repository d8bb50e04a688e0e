// CommandDump.cpp - tvtool dump: every object with its fields by name, as text or JSON.
#include "Commands.h"

#include "ToolSteps.h"

#include <cstdio>

namespace tvtool {

namespace {

void dumpJson(const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  std::string out = "{\"name\":" + ValueFormatter::jsonString(parser.getName()) +
                    ",\"byteOrder\":\"" + (parser.isBigEndian() ? "big" : "little") +
                    "\",\"meta\":{";
  for (size_t i = 0; i < parser.meta().size(); ++i) {
    if (i > 0) out += ",";
    out += ValueFormatter::jsonString(ObjectStreamParser::metaKeyName(parser.meta()[i].first)) +
           ":" + ValueFormatter::jsonString(parser.meta()[i].second);
  }
  out += "},\"objects\":[";
  std::fputs(out.c_str(), stdout);
  for (size_t r = 0; r < parser.records().size(); ++r) {
    const auto& record = parser.records()[r];
    out = (r > 0 ? ",\n" : "\n");
    out += "{\"id\":" + std::to_string(r) +
           ",\"class\":" + ValueFormatter::jsonString(stream.classOf(r)) + ",\"fields\":{";
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      if (v > 0) out += ",";
      out += ValueFormatter::jsonString(stream.fieldOf(value).name) + ":" +
             stream.formatter->format(value, true);
    }
    out += "}}";
    std::fputs(out.c_str(), stdout);
  }
  std::fputs("\n]}\n", stdout);
}

void dumpText(const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  std::printf("%s: %d objects\n", parser.getName().c_str(), parser.getDeclaredObjectCount());
  for (size_t r = 0; r < parser.records().size(); ++r) {
    const auto& record = parser.records()[r];
    std::printf("#%zu %s\n", r, stream.classOf(r).c_str());
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      std::printf("  %s = %s\n", stream.fieldOf(value).name.c_str(),
                  stream.formatter->format(value, false).c_str());
    }
  }
}

}  // namespace

int commandDump(const Options& options) {
  ParsedStream stream;
  if (!readObjects(options.files[0], stream)) return kBAD_INPUT;
  if (options.json) {
    dumpJson(stream);
  } else {
    dumpText(stream);
  }
  return kOK;
}

}  // namespace tvtool
