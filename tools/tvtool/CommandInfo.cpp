// CommandInfo.cpp - tvtool info: the header, form, schema, exports and imports of a stream.
#include "Commands.h"

#include "ToolMessages.h"
#include "ToolSteps.h"
#include "WideReasons.h"

#include <torvane/ObjectStreamFormat.h>

#include <cstdio>

namespace tvtool {

namespace {

// The "form:" lines of info.
void printForm(const ObjectStreamParser& parser, const ValueFormatter& formatter, bool objects) {
  if (!parser.isWide()) {
    std::printf("form:          original\n");
    return;
  }
  bool guessOnly = false;
  const std::vector<std::string> reasons = wideReasons(parser, formatter, objects, &guessOnly);
  if (reasons.empty() && objects) {
    std::printf("form:          wide, though the content would fit the original form\n");
    return;
  }
  std::printf("form:          wide: the content %s the original form's limits\n", guessOnly ? "may exceed" : "exceeds");
  for (const std::string& reason : reasons) std::printf("  %s\n", reason.c_str());
  if (!objects) std::printf("  (the object records could not be read: their values are not looked at)\n");
}

}  // namespace

int commandInfo(const Options& options) {
  const std::string& name = options.files[0];
  ToolInput input;
  if (!loadBinary(name, input)) return kBAD_INPUT;
  ObjectStreamParser parser(input.bytes().data(), input.bytes().size());
  if (!parser.parseHeader()) {
    message("%s: %s", name.c_str(), parser.getError().c_str());
    return kBAD_INPUT;
  }
  const uint32_t crc = parser.computeCRC();
  std::printf("file:          %s (%zu bytes)\n", name.c_str(), input.getFileSize());
  if (input.getCompression() != ToolInput::kNONE) {
    std::printf("compression:   %s, %zu bytes decompressed\n", compressionName(input.getCompression()), input.bytes().size());
  }
  if (parser.isWide()) {
    std::printf("format:        wide binary object stream (ids %u, counts %u, long %u bytes), %s-endian\n",
                torvane::ObjectStreamFormat::kWideIdWidth, torvane::ObjectStreamFormat::kWideCountWidth,
                torvane::ObjectStreamFormat::kWideLongWidth, parser.isBigEndian() ? "big" : "little");
  } else {
    std::printf("format:        binary object stream %d.%d, %s-endian\n", parser.getMajor(), parser.getMinor(),
                parser.isBigEndian() ? "big" : "little");
  }
  const bool schema = parser.parseSchema();
  // The wide form's reasons may lie in the values: its object records are read too.
  const bool objects = schema && parser.isWide() && parser.parseObjects();
  ValueFormatter formatter(parser);
  if (schema) printForm(parser, formatter, objects);
  std::printf("payload:       %u bytes\n", parser.getPayloadSize());
  std::printf("CRC:           stored 0x%08X, computed 0x%08X: %s\n", parser.getStoredCRC(), crc,
              crc == parser.getStoredCRC() ? "matches" : "MISMATCH");
  for (const auto& entry : parser.meta()) {
    std::printf("meta %-9s %s\n", ObjectStreamParser::metaKeyName(entry.first), entry.second.c_str());
  }
  if (!parser.meta().empty() || schema) std::printf("name:          %s\n", parser.getName().c_str());
  std::printf("libraries:     %zu\n", parser.libraries().size());
  for (const auto& library : parser.libraries()) std::printf("  %s version %d\n", library.name.c_str(), library.version);
  std::printf("classes:       %zu (%d known to this program)\n", parser.classes().size(), formatter.getKnownClassCount());
  for (size_t i = 0; i < parser.classes().size(); ++i) {
    const auto& entry = parser.classes()[i];
    std::printf("  %zu %s", i + 1, entry.name.c_str());
    if (entry.superRef > 0) std::printf(" : %s", parser.classes()[static_cast<size_t>(entry.superRef - 1)].name.c_str());
    std::printf("%s\n", formatter.isClassKnown(static_cast<int>(i)) ? "" : "  (unknown here)");
    for (const auto& field : entry.fields) {
      std::printf("      %-24s %s, %s\n", field.name.c_str(),
                  field.size == 0 ? "variable size" : (std::to_string(field.size) + " bytes").c_str(),
                  field.flags & 1 ? "required" : "optional");
    }
  }
  std::printf("exports:       %zu\n", parser.exports().size());
  for (const auto& entry : parser.exports()) {
    std::printf("  %s -> #%d\n", entry.symbol.c_str(),
                entry.id - torvane::ObjectStreamFormat::kFirstObjectId);
  }
  std::printf("imports:       %zu\n", parser.imports().size());
  for (const auto& symbol : parser.imports()) std::printf("  %s\n", symbol.c_str());
  if (!schema) {
    std::fflush(stdout);
    message("%s: %s", name.c_str(), parser.getError().c_str());
    return kBAD_INPUT;
  }
  std::printf("objects:       %d\n", parser.getDeclaredObjectCount());
  if (crc != parser.getStoredCRC()) {
    std::fflush(stdout);
    message("%s: CRC mismatch: the stream is damaged", name.c_str());
    return kBAD_INPUT;
  }
  return kOK;
}

}  // namespace tvtool
