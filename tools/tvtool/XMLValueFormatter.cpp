// XMLValueFormatter.cpp - field elements of the XML object document as text and JSON.
#include "XMLValueFormatter.h"

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/Object.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveOperatorXML.h>

#include <cstdint>
#include <cstdio>

namespace tvtool {

using torvane::FieldPlan;
using torvane::PrimitiveOperatorXML;
using Field = XMLDocumentParser::Field;
using Value = XMLDocumentParser::Value;

namespace {

// Lookups remembered (class and field name pairs met); beyond, each is looked up again.
const size_t kMostRemembered = 65536;

// The four XML white space characters; trimmed() strips only these, so " 12\n" gives "12" and a
// text of blanks alone gives "".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Raw data as its byte count and the hex of the bytes kept, with "..." when more were counted than
// kept: a head of 0x0a 0xff with a count of 5 gives "<5 bytes 0aff...>", or
// {"bytes":5,"hex":"0aff..."} in JSON, and a count of 0 gives "<0 bytes>".
std::string blob(const std::string& head, size_t count, bool json) {
  std::string hex;
  for (unsigned char c : head) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  if (count > head.size()) hex += "...";
  if (json) return "{\"bytes\":" + std::to_string(count) + ",\"hex\":\"" + hex + "\"}";
  return "<" + std::to_string(count) + " bytes" + (count > 0 ? " " + hex : std::string()) + ">";
}

// A number of the word "int" or "long" as the field's integer type holds it; false for another
// type or word.
bool integerAs(ValueFormatter::Type type, const Value& value, std::string& out) {
  // The word decides which types accept the value: the 8- to 32-bit types take only "int", kT_U64
  // only "long". A number is cut to the type by the cast, so 300 as kT_S8 prints 44 on the usual
  // two's complement targets; the text is still written for a word the type refuses.
  const bool isInt = value.type == "int";
  if (!isInt && value.type != "long") return false;
  long long number = 0;
  if (!PrimitiveOperatorXML::parseLong(value.text.c_str(), number)) return false;
  switch (type) {
    case ValueFormatter::kT_S8:
      out = std::to_string(static_cast<signed char>(number));
      return isInt;
    case ValueFormatter::kT_U8:
      out = std::to_string(static_cast<unsigned char>(number));
      return isInt;
    case ValueFormatter::kT_S16: out = std::to_string(static_cast<int16_t>(number)); return isInt;
    case ValueFormatter::kT_U16: out = std::to_string(static_cast<uint16_t>(number)); return isInt;
    case ValueFormatter::kT_S32: out = std::to_string(static_cast<int32_t>(number)); return isInt;
    case ValueFormatter::kT_U32: out = std::to_string(static_cast<uint32_t>(number)); return isInt;
    case ValueFormatter::kT_LONG:  // "int" in the original document, "long" in the wide one
    case ValueFormatter::kT_S64:
    case ValueFormatter::kT_GUESS64: out = std::to_string(number); return true;
    // "int" is read as 32 bits and "long" as 64, so -1 prints 4294967295 as "int" and
    // 18446744073709551615 as "long".
    case ValueFormatter::kT_ULONG:
      out = isInt ? std::to_string(static_cast<uint32_t>(number))
                  : std::to_string(static_cast<uint64_t>(number));
      return true;
    case ValueFormatter::kT_U64: out = std::to_string(static_cast<uint64_t>(number)); return !isInt;
    default: return false;
  }
}

}  // namespace

// Keeps a reference only: the parser must outlive the formatter, whose header schema and import
// labels are read through it later.
XMLValueFormatter::XMLValueFormatter(const XMLDocumentParser& parser) : _parser(parser) {}

std::string XMLValueFormatter::text(const std::string& text, bool json) {
  return json ? ValueFormatter::jsonString(text) : ValueFormatter::quotedText(text);
}

// The JSON number grammar: an optional minus, one "0" or digits starting 1-9, then an optional
// fraction and exponent. "-0.5e+3" passes; "+1", "01", "1." and ".5" fail, as does the empty text.
bool XMLValueFormatter::isJsonNumber(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  auto digits = [&]() {
    const size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && text[i] == '-') ++i;
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!(i < n && text[i] >= '1' && text[i] <= '9') || !digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Answers are remembered up to kMostRemembered names; after that each new name is looked up again.
// Without an object system every class counts as unknown.
bool XMLValueFormatter::isClassKnown(const std::string& className) {
  const auto found = _known.find(className);
  if (found != _known.end()) return found->second;
  const torvane::ObjectSystem* pSystem = torvane::Object::getObjectSystem();
  const bool known = pSystem != nullptr && pSystem->getClassByName(className.c_str()) != nullptr;
  if (_known.size() < kMostRemembered) _known.emplace(className, known);
  return known;
}

// Key is the object's class, a newline, then the qualified field name, so one field name read from
// objects of two classes gets two hints.
const XMLValueFormatter::Hint& XMLValueFormatter::hint(const std::string& className,
                                                       const Field& field) {
  // The key's room is kept from one lookup to the next.
  std::string& key = _key;
  key.assign(className);
  key += '\n';
  key += field.name;
  const auto found = _hints.find(key);
  if (found != _hints.end()) return found->second;
  Hint hint;
  const torvane::ObjectSystem* pSystem = torvane::Object::getObjectSystem();
  const torvane::ClassObject* pClass =
      pSystem != nullptr ? pSystem->getClassByName(className.c_str()) : nullptr;
  // The class part ends two characters before fieldPart, at the "::": for "ns::Shape::width"
  // fieldPart is 11 and the part is "ns::Shape".
  const std::string classPart = field.name.substr(0, field.fieldPart - 2);
  const torvane::ClassObject* pDeclaring =
      pClass != nullptr ? pSystem->getClassByName(classPart.c_str()) : nullptr;
  const torvane::FieldObject* pField =
      pDeclaring != nullptr ? pDeclaring->getFieldByName(field.fieldName()) : nullptr;
  // Only a field the object's class declares or inherits: an entry of its plan.
  const FieldPlan::Entry* pEntry =
      pField != nullptr ? pClass->getFieldPlan().find(pField) : nullptr;
  // Without a plan entry the hint keeps its defaults, and _shape() then goes by the document's
  // content alone.
  if (pEntry != nullptr) {
    hint.kind = pEntry->kind;
    hint.strong = pEntry->bCountedLink;
    if (pEntry->kind == FieldPlan::kFIELD_PRIMITIVE)
      hint.type = ValueFormatter::typeOf(pField->getTypeName());
    if (pEntry->kind == FieldPlan::kFIELD_ARRAY)
      hint.type = ValueFormatter::typeOf(pEntry->pArray->getArgTypeName());
  }
  // Once the map is full the hint is returned in _scratch, which the next call overwrites, so a
  // caller must use it before asking again.
  if (_hints.size() >= kMostRemembered) {
    _scratch = hint;
    return _scratch;
  }
  return _hints.emplace(key, hint).first->second;
}

// The schema map is built once, on the first call, from the classes the header holds at that
// moment. A repeated field name keeps its first type, and repeated class entries add to one map.
const std::string* XMLValueFormatter::declaredType(const Field& field) {
  if (!_bDeclaredBuilt) {
    _bDeclaredBuilt = true;
    for (const XMLDocumentParser::SchemaClass& entry : _parser.header().classes) {
      auto& fields = _declared[entry.name];
      for (const XMLDocumentParser::SchemaField& schemaField : entry.fields) {
        fields.emplace(schemaField.name, schemaField.type);
      }
    }
  }
  const auto found = _declared.find(field.name.substr(0, field.fieldPart - 2));
  if (found == _declared.end()) return nullptr;
  const auto type = found->second.find(field.fieldName());
  return type != found->second.end() ? &type->second : nullptr;
}

// Object ids become indexes (the document's first object id prints "#0"). A negative id names
// import -1 - id, so -3 is import 2; the widening to long long keeps this from overflowing at the
// lowest int. Unlisted imports and other ids print as bad ids.
std::string XMLValueFormatter::formatId(int id, bool json) const {
  using torvane::ObjectStreamFormat;
  if (id == ObjectStreamFormat::kNullId) return "null";
  if (id >= ObjectStreamFormat::kFirstObjectId) {
    const std::string index = std::to_string(id - ObjectStreamFormat::kFirstObjectId);
    return json ? "{\"object\":" + index + "}" : "#" + index;
  }
  const std::string* pLabel =
      id < 0 ? _parser.importLabel(static_cast<size_t>(-1 - static_cast<long long>(id))) : nullptr;
  if (pLabel == nullptr) {
    return json ? "{\"badId\":" + std::to_string(id) + "}" : "bad id " + std::to_string(id);
  }
  return json ? "{\"import\":" + text(*pLabel, true) + "}" : "import " + text(*pLabel, false);
}

// The program's kind wins only when the element it needs is present; otherwise the field's first
// element decides.
XMLValueFormatter::Shape XMLValueFormatter::_shape(const Field& field, const Hint& hint) const {
  // The kind the program gives the field, when the content has it.
  switch (hint.kind) {
    case FieldPlan::kFIELD_PRIMITIVE:
      if (field.valueCount > 0) return kSHAPE_VALUE;
      break;
    case FieldPlan::kFIELD_OBJECT:
      if (field.hasLink) return kSHAPE_LINK;
      break;
    case FieldPlan::kFIELD_ARRAY:
      if (field.array.present) return kSHAPE_VALUES;
      break;
    case FieldPlan::kFIELD_OBJECT_ARRAY:
      if (field.array.present) return kSHAPE_LINKS;
      break;
    default: break;
  }
  switch (field.first) {
    case Field::kVALUE: return kSHAPE_VALUE;
    case Field::kLINK: return kSHAPE_LINK;
    case Field::kARRAY: {
      // As the parser checks it: links, or no values and no value type.
      const XMLDocumentParser::Array& array = field.array;
      // An array is taken as links when it has any, or when it has no values and its element type
      // names no value type.
      const bool links =
          array.linkCount > 0 ||
          (array.valueCount == 0 &&
           ValueFormatter::typeOf(array.elementType.c_str()) == ValueFormatter::kT_NONE);
      return links ? kSHAPE_LINKS : kSHAPE_VALUES;
    }
    default: return kSHAPE_NONE;
  }
}

bool XMLValueFormatter::isArray(const Field& field, const Hint& hint) const {
  const Shape shape = _shape(field, hint);
  return shape == kSHAPE_VALUES || shape == kSHAPE_LINKS;
}

// Gives the ids the library would load; false when the field holds values or nothing.
bool XMLValueFormatter::links(const Field& field, const Hint& hint, std::vector<int>& ids) const {
  ids.clear();
  const Shape shape = _shape(field, hint);
  if (shape == kSHAPE_LINK) {
    ids.push_back(field.link);
    return true;
  }
  if (shape != kSHAPE_LINKS) return false;
  // As the library loads it: "size" elements, the first ones from the links, the rest empty.
  const XMLDocumentParser::Array& array = field.array;
  // At most "size" ids, and at most those the element limit kept.
  const size_t kept = array.links.size() < static_cast<size_t>(array.size)
                          ? array.links.size()
                          : static_cast<size_t>(array.size);
  ids.assign(array.links.begin(), array.links.begin() + static_cast<std::ptrdiff_t>(kept));
  // The padding with empty ids happens only when no link was dropped: size 5 with 3 links all kept
  // gives the 3 ids and two 0s, while a limit that dropped some leaves just the kept ids.
  if (array.links.size() == array.linkCount && array.linkCount < static_cast<size_t>(array.size)) {
    ids.resize(static_cast<size_t>(array.size), 0);
  }
  return true;
}

std::string XMLValueFormatter::_value(const Value& value, ValueFormatter::Type type,
                                      bool json) const {
  std::string out;
  // The field's integer type is tried first; a word it refuses falls back to how the word itself
  // is printed.
  if (type != ValueFormatter::kT_NONE && integerAs(type, value, out)) return out;
  const std::string& word = value.type;
  if (word == "int" || word == "long") {
    long long number = 0;
    // In JSON an integer is printed as parsed; otherwise, or when it does not parse, as its
    // trimmed text.
    if (json && PrimitiveOperatorXML::parseLong(value.text.c_str(), number))
      return std::to_string(number);
    return trimmed(value.text);
  }
  if (word == "float" || word == "double") {
    const std::string trimmedText = trimmed(value.text);
    if (!json || isJsonNumber(trimmedText)) return trimmedText;
    // Another decimal form ("+1.5", "1.") in the shortest form of the same value; the
    // infinities and not-a-number as strings.
    char shortest[64];
    bool finite = false;
    if (word == "float") {
      float number = 0;
      // number == number fails for not-a-number and number - number == 0 fails for the infinities,
      // since infinity minus itself is not-a-number.
      finite = PrimitiveOperatorXML::parseFloat(trimmedText.c_str(), number) && number == number &&
               number - number == 0;
      if (finite) PrimitiveOperatorXML::formatFloat(number, shortest);
    } else {
      double number = 0;
      finite = PrimitiveOperatorXML::parseDouble(trimmedText.c_str(), number) && number == number &&
               number - number == 0;
      if (finite) PrimitiveOperatorXML::formatDouble(number, shortest);
    }
    return finite ? std::string(shortest) : text(trimmedText, true);
  }
  // Booleans are printed as written.
  if (word == "bool") return value.text;
  if (word == "rawdata" || word == "Image") return blob(value.rawHead, value.rawCount, json);
  // A text cut by the text limit is shorter than its length and ends in "..."; in plain text an
  // enum name is printed unquoted.
  const std::string cut = value.text.size() < value.length ? "..." : "";
  if (word == "enum" && !json) return value.text + cut;
  return text(value.text, json) + cut;
}

// Stops at kShownElements in plain text, or at the first value not kept, with the full count: a
// count of 10 with 4 kept gives "[a, b, c, d, ... (10)]".
std::string XMLValueFormatter::_list(const std::vector<Value>& values, size_t count,
                                     ValueFormatter::Type type, bool json) const {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    if ((!json && i == kShownElements) || i >= values.size()) {
      out += "... (" + std::to_string(count) + ")";
      break;
    }
    out += _value(values[i], type, json);
  }
  return out + "]";
}

std::string XMLValueFormatter::format(const Field& field, const Hint& hint, bool json) const {
  // Only primitive and value-array fields carry a value type; other kinds print by word alone.
  const ValueFormatter::Type type =
      hint.kind == FieldPlan::kFIELD_PRIMITIVE || hint.kind == FieldPlan::kFIELD_ARRAY
          ? hint.type
          : ValueFormatter::kT_NONE;
  switch (_shape(field, hint)) {
    case kSHAPE_VALUE:
      // A single kept value is printed bare, several as a list.
      if (field.valueCount == 1 && !field.values.empty())
        return _value(field.values[0], type, json);
      return _list(field.values, field.valueCount, type, json);
    case kSHAPE_LINK: return formatId(field.link, json);
    case kSHAPE_VALUES:
      // The first "size" values, as the library loads them (the parser made sure there are).
      return _list(field.array.values, static_cast<size_t>(field.array.size), type, json);
    case kSHAPE_LINKS: {
      // "size" elements: the links kept, then empty ones where the document has no more.
      const XMLDocumentParser::Array& array = field.array;
      const size_t size = static_cast<size_t>(array.size);
      std::string out = "[";
      for (size_t i = 0; i < size; ++i) {
        if (i > 0) out += ", ";
        // Stops where links were dropped by the element limit, since the ids after them are
        // unknown; positions past every link in the document are printed as the empty id 0.
        if ((!json && i == kShownElements) || (i >= array.links.size() && i < array.linkCount)) {
          out += "... (" + std::to_string(size) + ")";
          break;
        }
        out += formatId(i < array.links.size() ? array.links[i] : 0, json);
      }
      return out + "]";
    }
    // A field without a value, link or array.
    default: return json ? "null" : "(no value)";
  }
}

}  // namespace tvtool
