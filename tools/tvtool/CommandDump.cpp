// CommandDump.cpp - tvtool dump: every object with its fields by name, as text or JSON.
#include "Commands.h"

#include "ToolMessages.h"
#include "ToolSteps.h"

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

}  // namespace

int commandDump(const Options& options) {
  const std::string& name = options.files[0];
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
