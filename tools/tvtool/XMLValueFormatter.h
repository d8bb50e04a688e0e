// XMLValueFormatter.h - XMLValueFormatter, the text of a field element read by XMLDocumentParser.
//
// An XML document gives every value its type word and its text, so a field is shown without the
// program's classes: numbers, floats and bools as written (the writer's texts are exact), texts
// quoted, enumeration values by name, raw data and images as byte counts and first bytes, links
// as "#index" of the object ("null", `import "symbol"`), arrays as lists. Where the running
// program knows the object's class (its own, the object library's, or a plug-in's), the class's
// field plan (torvane/FieldPlan.h) gives the field's kind and type, and an integer is shown as
// that type holds it ("-1" of an unsigned int is 4294967295, "300" of an unsigned char 44, as the
// library reads them) and a link as counted or weak. A field whose content does not match its
// kind (a field that changed its kind since the document was written) is shown by its content.
//
// Shapes follow ValueFormatter's for the binary stream, so a dump looks the same for either
// format: the same list and link notation, at most 64 elements of an array in text, JSON values
// with numbers as numbers when they are finite (others, and texts, as JSON strings), texts
// escaped alike (ValueFormatter::quotedText, jsonString). Texts are UTF-8, as the XML parser
// delivers them, so JSON keeps their characters and escapes only what JSON requires.
#pragma once

#include "ValueFormatter.h"
#include "XMLDocumentParser.h"

#include <torvane/FieldPlan.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace tvtool {

class XMLValueFormatter {
 public:
  // Elements of an array shown in text (dump keeps that many: XMLDocumentParser::setElementLimit).
  static const size_t kShownElements = 64;

  struct Hint {
    torvane::FieldPlan::FIELD_KIND kind = torvane::FieldPlan::kFIELD_UNKNOWN;
    ValueFormatter::Type type = ValueFormatter::kT_NONE;  // value or element type
    bool strong = false;                                  // a counted link
  };

  // Works for the document `parser` reads (its imports name import links).
  explicit XMLValueFormatter(const XMLDocumentParser& parser);

  // What the running program says of `field` of an object of class `className`: kFIELD_UNKNOWN
  // when it knows neither the class nor the field, or the field is not one of the class's.
  const Hint& hint(const std::string& className, const XMLDocumentParser::Field& field);
  bool isClassKnown(const std::string& className);

  // The field's value as text, or as a JSON value when `json`.
  std::string format(const XMLDocumentParser::Field& field, const Hint& hint, bool json) const;
  // True when the field is shown as a link or an array of links; `ids` then holds the ids of the
  // links kept (XMLDocumentParser::setElementLimit), an array's elements beyond its links null.
  bool links(const XMLDocumentParser::Field& field, const Hint& hint, std::vector<int>& ids) const;
  // True when the field is shown as an array (of values or links).
  bool isArray(const XMLDocumentParser::Field& field, const Hint& hint) const;
  // A global id as text ("#3", "null", `import "db/sym"`) or JSON.
  std::string formatId(int id, bool json) const;
  // The type name the document's classes section gives the field (null without one).
  const std::string* declaredType(const XMLDocumentParser::Field& field);

  // A text of the document (UTF-8, as the XML parser delivers every text) in the text form or
  // as a JSON string, escaped as ValueFormatter escapes texts.
  static std::string text(const std::string& text, bool json);
  // True when `text` is a JSON number exactly.
  static bool isJsonNumber(const std::string& text);

 private:
  enum Shape { kSHAPE_NONE, kSHAPE_VALUE, kSHAPE_LINK, kSHAPE_VALUES, kSHAPE_LINKS };
  Shape _shape(const XMLDocumentParser::Field& field, const Hint& hint) const;
  // One value, by `type` when it is not kT_NONE and the word allows, else by its word.
  std::string _value(const XMLDocumentParser::Value& value, ValueFormatter::Type type,
                     bool json) const;
  std::string _list(const std::vector<XMLDocumentParser::Value>& values, size_t count,
                    ValueFormatter::Type type, bool json) const;

  const XMLDocumentParser& _parser;
  std::unordered_map<std::string, Hint> _hints;
  std::unordered_map<std::string, bool> _known;
  Hint _scratch;
  std::string _key;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> _declared;
  bool _bDeclaredBuilt = false;
};

}  // namespace tvtool
