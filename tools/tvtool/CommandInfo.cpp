// CommandInfo.cpp - tvtool info: the header, form, schema, exports and imports of a stream.
//
// An XML document is read whole (nothing of its body is kept): its object count is known only
// at its end, and a wide document's reasons may lie in its values. It has no checksum.
#include "Commands.h"

#include "ToolMessages.h"
#include "ToolSteps.h"
#include "WideReasons.h"
#include "XMLInput.h"
#include "XMLValueFormatter.h"

#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveOperatorXML.h>

#include <cstdint>
#include <cstdio>

namespace tvtool {

namespace {

// The "form:" lines of info; the object records are scanned for the reasons of the wide form.
void printForm(ObjectStreamParser& parser, const ValueFormatter& formatter, const ToolInput& input) {
  if (!parser.isWide()) {
    std::printf("form:          original\n");
    return;
  }
  const WideReasons found = findWideReasons(parser, formatter, true, &input);
  if (found.reasons.empty() && found.valuesRead) {
    std::printf("form:          wide, though the content would fit the original form\n");
    return;
  }
  std::printf("form:          wide: the content %s the original form's limits\n",
              found.guessOnly ? "may exceed" : "exceeds");
  for (const std::string& reason : found.reasons) std::printf("  %s\n", reason.c_str());
  if (!found.valuesRead) {
    std::printf("  (the object records could not be read: their values are not looked at)\n");
  }
}

// ---- XML documents ------------------------------------------------------------------------------

// Finds, while a wide document is read, the first value that made it wide: a long beyond 32 bits
// in a field whose type (from the class the program knows, else from the document's classes
// section or the array's element type) is long or unsigned long. A 64-bit value beyond both
// 32-bit readings in a field of a type known from neither may be a long or a value of a 64-bit
// type, which the original document holds too: a guess, given only when no long is found.
class XMLWideScan : public XMLDocumentParser::Handler {
 public:
  explicit XMLWideScan(XMLValueFormatter& formatter) : _formatter(formatter) {}

  bool onValue(XMLDocumentParser& parser, const XMLDocumentParser::Object& object,
               const XMLDocumentParser::Field& field, const XMLDocumentParser::Value& value,
               bool inArray) override {
    long long number = 0;
    if (!parser.isWide() || !longReason.empty() || value.type != "long" ||
        !torvane::PrimitiveOperatorXML::parseLong(value.text.c_str(), number)) {
      return true;
    }
    ValueFormatter::Type type = ValueFormatter::kT_NONE;
    const XMLValueFormatter::Hint& hint = _formatter.hint(object.className, field);
    if (hint.kind == torvane::FieldPlan::kFIELD_PRIMITIVE ||
        hint.kind == torvane::FieldPlan::kFIELD_ARRAY) {
      type = hint.type;
    } else if (inArray) {
      type = ValueFormatter::typeOf(field.array.elementType.c_str());
    } else if (const std::string* pDeclared = _formatter.declaredType(field)) {
      type = ValueFormatter::typeOf(pDeclared->c_str());
    }
    const std::string where = std::string("the field ") + field.fieldName() + " of object #" +
                              std::to_string(object.index());
    const uint64_t bits = static_cast<uint64_t>(number);
    if (type == ValueFormatter::kT_LONG && number != static_cast<int32_t>(number)) {
      longReason = "a long beyond 32 bits: " + where + " (" + std::to_string(number) + ")";
    } else if (type == ValueFormatter::kT_ULONG && bits >> 32 != 0) {
      longReason = "a long beyond 32 bits: " + where + " (" + std::to_string(bits) + ")";
    } else if (type == ValueFormatter::kT_NONE && guessReason.empty() && bits >> 32 != 0 &&
               number != static_cast<int32_t>(number)) {
      guessReason =
          "a 64-bit value beyond 32 bits, a long or a 64-bit type (its type is not known here): " +
          where + " (" + std::to_string(number) + ")";
    }
    return true;
  }

  std::string longReason;
  std::string guessReason;

 private:
  XMLValueFormatter& _formatter;
};

// The "form:" lines of info for an XML document (`whole`: it was read to its end).
void printXMLForm(const XMLDocumentParser& parser, const XMLWideScan& scan, bool whole) {
  using torvane::ObjectStreamFormat;
  if (!parser.isWide()) {
    std::printf("form:          original\n");
    return;
  }
  std::vector<std::string> reasons;
  if (parser.getObjectCount() > static_cast<size_t>(ObjectStreamFormat::kMaxObjects)) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxObjects) + " objects (" +
                      thousands(parser.getObjectCount()) + ")");
  }
  if (parser.header().imports.size() > static_cast<size_t>(ObjectStreamFormat::kMaxImports)) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxImports) + " imports (" +
                      thousands(parser.header().imports.size()) + ")");
  }
  if (!scan.longReason.empty()) reasons.push_back(scan.longReason);
  const bool guessOnly = reasons.empty() && !scan.guessReason.empty();
  if (guessOnly) reasons.push_back(scan.guessReason);
  if (reasons.empty() && whole) {
    std::printf("form:          wide, though the content would fit the original document\n");
    return;
  }
  std::printf("form:          wide: the content %s the original document's limits\n",
              guessOnly ? "may exceed" : "exceeds");
  for (const std::string& reason : reasons) std::printf("  %s\n", reason.c_str());
  if (!whole)
    std::printf("  (the document could not be read whole: its values were not all looked at)\n");
}

int infoXML(const std::string& name, XMLInput& input) {
  XMLDocumentParser parser;
  parser.setElementLimit(0);
  parser.setTextLimit(0);
  XMLValueFormatter formatter(parser);
  XMLWideScan scan(formatter);
  const bool sound = input.parse(parser, scan, false);
  const XMLDocumentParser::Header& header = parser.header();
  std::printf("file:          %s (%llu bytes)\n", name.c_str(), input.getFileSize());
  if (input.getCompression() != ToolInput::kNONE) {
    std::printf("compression:   %s, %llu bytes decompressed\n",
                compressionName(input.getCompression()), parser.getBytesRead());
  }
  const std::string version =
      header.version.empty() ? std::string() : ", version " + header.version;
  std::printf("format:        %sXML object document%s\n", parser.isWide() ? "wide " : "",
              version.c_str());
  printXMLForm(parser, scan, sound);
  std::printf("CRC:           none (XML)\n");
  for (const auto& entry : header.meta) {
    std::printf("meta %-9s %s\n", ObjectStreamParser::metaKeyName(entry.first),
                entry.second.c_str());
  }
  std::printf("name:          %s\n", header.name.c_str());
  std::printf("libraries:     %zu\n", header.libraries.size());
  for (const auto& library : header.libraries)
    std::printf("  %s version %d\n", library.name.c_str(), library.version);
  if (!header.classesListed) {
    std::printf("classes:       not listed in the document\n");
  } else {
    size_t known = 0;
    for (const auto& entry : header.classes) known += formatter.isClassKnown(entry.name) ? 1 : 0;
    std::printf("classes:       %zu (%zu known to this program)\n", header.classes.size(), known);
    for (size_t i = 0; i < header.classes.size(); ++i) {
      const auto& entry = header.classes[i];
      std::printf("  %zu %s", i + 1, entry.name.c_str());
      if (!entry.super.empty()) std::printf(" : %s", entry.super.c_str());
      std::printf("%s\n", formatter.isClassKnown(entry.name) ? "" : "  (unknown here)");
      for (const auto& field : entry.fields)
        std::printf("      %-24s %s\n", field.name.c_str(), field.type.c_str());
    }
  }
  std::printf("exports:       %zu\n", header.exports.size());
  for (const auto& entry : header.exports) {
    std::printf("  %s -> #%d\n", entry.label.c_str(),
                entry.id - torvane::ObjectStreamFormat::kFirstObjectId);
  }
  std::printf("imports:       %zu\n", header.imports.size());
  for (const auto& entry : header.imports) std::printf("  %s\n", entry.label.c_str());
  if (!sound) {
    input.report(parser);
    return kBAD_INPUT;
  }
  std::printf("objects:       %zu\n", parser.getObjectCount());
  return kOK;
}

}  // namespace

int commandInfo(const Options& options) {
  const std::string& name = options.files[0];
  XMLInput xml;
  if (xml.open(name)) return infoXML(name, xml);
  ToolInput input;
  if (!loadBinary(name, input)) return kBAD_INPUT;
  // Only the header, the schema and (for the wide form's reasons) the values are read, besides
  // the CRC's pass over the payload: no table of the objects is kept, and the pages of a mapped
  // file are released behind both passes (the schema, at the start, is read again after the
  // CRC's).
  ObjectStreamParser parser(input.data(), input.size());
  if (!parser.parseHeader()) {
    message("%s: %s", name.c_str(), parser.getError().c_str());
    return kBAD_INPUT;
  }
  const uint32_t crc = computeCRC(name, parser, &input);
  std::printf("file:          %s (%zu bytes)\n", name.c_str(), input.getFileSize());
  if (input.getCompression() != ToolInput::kNONE) {
    std::printf("compression:   %s, %zu bytes decompressed\n", compressionName(input.getCompression()), input.size());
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
  ValueFormatter formatter(parser);
  if (schema) printForm(parser, formatter, input);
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
